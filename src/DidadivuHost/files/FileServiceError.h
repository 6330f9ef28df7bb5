#pragma once

#include <exception>
#include <string>
#include <vector>

namespace DidadivuHost::Files {

// A refused or stopped file operation. `refused`: nothing was done.
// `partial`: the operation stopped after `completed()` items were done
// (their result paths, in order). message() is the text the client sees.
class FileOperationError : public std::exception {
public:
    enum class Kind { refused, partial };

    static FileOperationError refused(std::string message) {
        return FileOperationError(Kind::refused, std::move(message), {});
    }
    static FileOperationError partial(std::string message, std::vector<std::string> completed) {
        return FileOperationError(Kind::partial, std::move(message), std::move(completed));
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::vector<std::string>& completed() const { return completed_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const FileOperationError& a, const FileOperationError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_ && a.completed_ == b.completed_;
    }

private:
    FileOperationError(Kind kind, std::string message, std::vector<std::string> completed)
        : kind_(kind), message_(std::move(message)), completed_(std::move(completed)) {}

    Kind kind_;
    std::string message_;
    std::vector<std::string> completed_;
};

// A failure of the file system itself, or a limit of the file service.
// description() (also what()) is the text that reaches the client.
class FileSystemError : public std::exception {
public:
    enum Kind {
        system,            // errorNumber(): the errno value
        tooManyEntries,    // a folder listing passed its entry limit
        responseTooLarge,  // a listing's reply would pass the control-frame limit
        notRegularFile,    // a copy met a device, FIFO or socket
        protectedItem,     // a copy met a private item or a link leading to one
    };

    // "<context>: <strerror(errorNumber)>", or the system text alone when
    // the context is empty.
    static FileSystemError fromErrno(int errorNumber, const std::string& context = {});
    static FileSystemError limit(Kind kind, std::string description) {
        return FileSystemError(kind, 0, std::move(description));
    }

    Kind kind() const { return kind_; }
    int errorNumber() const { return errorNumber_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const FileSystemError& a, const FileSystemError& b) {
        return a.kind_ == b.kind_ && a.errorNumber_ == b.errorNumber_ && a.description_ == b.description_;
    }

private:
    FileSystemError(Kind kind, int errorNumber, std::string description)
        : kind_(kind), errorNumber_(errorNumber), description_(std::move(description)) {}

    Kind kind_;
    int errorNumber_;
    std::string description_;
};

// The system's text for an errno value, independent of the thread's locale.
std::string systemErrorText(int errorNumber);

}  // namespace DidadivuHost::Files
