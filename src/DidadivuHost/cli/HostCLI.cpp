/*
 * Turns the command line into options and carries them out. run() parses first, and a parse error
 * or a help request ends there, before any certificate work. Otherwise execute() obtains a
 * certificate if the options need one and either hands control to the listen mode callback or
 * prints a single status line. Errors travel as a variant out of parse() and as exceptions out of
 * execute(); run() turns both into an error line and exit status 2.
 */
#include "DidadivuHost/cli/HostCLI.h"

#include <charconv>
#include <exception>
#include <memory>
#include <optional>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuSecurity/CertificateLocation.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/DidadivuSecurityModule.h"
#include "DidadivuSecurity/FileCertificateStore.h"

namespace DidadivuHost::CLI::HostCLI {

namespace {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuSecurity::DidadivuSecurityModule::expectedPinFlag;

// Decimal ASCII: an optional sign and one or more digits, within 64 bits.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        // The sign is taken off because from_chars accepts "-" but not "+". "+5" is parsed as "5",
        // a lone "-" leaves nothing and is refused, and "--5" fails the digit check below.
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value still fits.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // Digits alone do not guarantee a fit: 9223372036854775808 is one too large and gives nothing,
    // while the same digits with a minus sign are accepted.
    if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// Both bounds are inclusive. The one message serves for a missing, a malformed and an out-of-range
// value.
struct IntegerFlag {
    std::int64_t minimum;
    std::int64_t maximum;
    const char* message;
};

}  // namespace

ParseResult parse(const std::vector<std::string>& arguments) {
    HostOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Null when the flag is the last argument; the two helpers below report that as a missing
        // value.
        const std::string* value = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;

        auto integerValue = [&](const IntegerFlag& flag) -> std::variant<std::int64_t, HostCLIError> {
            const auto number = value != nullptr ? parseInteger(*value) : std::nullopt;
            if (!number || *number < flag.minimum || *number > flag.maximum) return HostCLIError{flag.message};
            // Steps over the value so that the loop does not read it as a flag. The error path
            // need not do so, since every caller then returns from parse().
            ++i;
            return *number;
        };
        // The next argument is taken whatever it looks like, as long as it is not empty: after
        // "--output", the text "--verbose" would be the path.
        auto textValue = [&](const std::string& message) -> std::variant<std::string, HostCLIError> {
            if (value == nullptr || value->empty()) return HostCLIError{message};
            ++i;
            return *value;
        };

        if (argument == "--listen") {
            options.listen = true;
        } else if (argument == "--listen-port") {
            auto result = integerValue({1, 65535, "--listen-port requires a value between 1 and 65535"});
            if (auto* error = std::get_if<HostCLIError>(&result)) return *error;
            options.listenPort = std::get<std::int64_t>(result);
        } else if (argument == "--duration") {
            auto result = integerValue({0, INT64_MAX, "--duration requires a non-negative second value"});
            if (auto* error = std::get_if<HostCLIError>(&result)) return *error;
            options.durationSeconds = std::get<std::int64_t>(result);
        } else if (argument == "--output") {
            auto result = textValue("--output requires a non-empty path");
            if (auto* error = std::get_if<HostCLIError>(&result)) return *error;
            options.outputPath = std::get<std::string>(std::move(result));
        } else if (argument == expectedPinFlag) {
            auto result = textValue(std::string(expectedPinFlag) + " requires a non-empty value");
            if (auto* error = std::get_if<HostCLIError>(&result)) return *error;
            options.expectedPin = std::get<std::string>(std::move(result));
        } else if (argument == "--fingerprint-out") {
            options.fingerprintOut = true;
        } else if (argument == "--terminal-qr") {
            options.terminalQR = true;
        } else if (argument == "--virtual-displays") {
            auto result = integerValue({0, 4, "--virtual-displays requires a value between 0 and 4"});
            if (auto* error = std::get_if<HostCLIError>(&result)) return *error;
            options.virtualDisplays = std::get<std::int64_t>(result);
        } else if (argument == "--require-pairing-approval") {
            options.requirePairingApproval = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--help" || argument == "-h") {
            // Parsing goes on after a help flag, so "--help --bogus" still ends in an error rather
            // than in the help line.
            options.showHelp = true;
        } else {
            return HostCLIError{"unsupported flag: " + argument};
        }
    }
    return options;
}

// This list is kept by hand apart from parse(), so a new flag has to be added in both places. The
// numbers are sample values, not limits.
std::string helpLog() {
    return Events::hostHelp({"--listen", "--listen-port 49200", "--duration 3",
                             "--output evidence/didadivu-capture.json", std::string(expectedPinFlag),
                             "--fingerprint-out", "--terminal-qr", "--virtual-displays 1", "--require-pairing-approval",
                             "--verbose", "--help"})
        .render();
}

void execute(const HostOptions& options, const Environment& environment) {
    std::optional<DidadivuSecurity::HostCertificate> certificate;
    // This condition must cover each later use of the certificate: listen mode and the fingerprint
    // field both dereference it without a check.
    if (options.fingerprintOut || options.realQuicSmoke || options.listen) {
        const auto folder = DidadivuSecurity::CertificateLocation::persistentCertificateDirectory();
        DidadivuSecurity::CertificateManager manager(std::make_unique<DidadivuSecurity::FileCertificateStore>(folder),
                                                     std::string(DidadivuSecurity::CertificateLocation::commonName),
                                                     DidadivuSecurity::CertificateLocation::validityDays);
        certificate = manager.currentOrCreate();
    }

    if (options.listen) {
        environment.listenMode(options, *certificate);
        return;
    }

    Events::HostStartedFields fields;
    fields.listenPort = std::to_string(options.listenPort);
    fields.listen = false;
    fields.duration = std::to_string(options.durationSeconds);
    fields.expectedPin = options.expectedPin.value_or("");
    // Left unset unless asked for, because without the flag there may be no certificate to read.
    if (options.fingerprintOut) fields.fingerprint = certificate->sha256Fingerprint();
    environment.printer.print(Events::hostStarted(fields));
}

int run(const std::vector<std::string>& arguments, const Environment& environment) {
    const ParseResult parsed = parse(arguments);
    if (const auto* error = std::get_if<HostCLIError>(&parsed)) {
        environment.printer.print(Events::hostError(error->message));
        return 2;
    }
    const auto& options = std::get<HostOptions>(parsed);
    // Help wins over the other options, so "--listen --help" prints the help and starts nothing.
    if (options.showHelp) {
        environment.printer.printFixed(helpLog());
        return 0;
    }
    // Covers certificate set-up as well as listen mode, whose set-up errors arrive here as
    // exceptions.
    try {
        execute(options, environment);
    } catch (const std::exception& error) {
        // Module errors describe themselves in their debug form.
        environment.printer.print(Events::hostError(error.what()));
        return 2;
    }
    return 0;
}

}  // namespace DidadivuHost::CLI::HostCLI
