#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ToolRunner.h"

namespace Fakes {

// Records the tools it is asked to run and answers from a table keyed by the
// program path; a program without an answer cannot be started.
class FakeToolRunner final : public Platform::ToolRunner {
public:
    struct Call {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        friend bool operator==(const Call&, const Call&) = default;
    };

    std::optional<Result> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds, bool, std::size_t) override {
        calls.push_back({program, arguments});
        auto it = answers.find(program);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::filesystem::path, Result> answers;
    std::vector<Call> calls;
};

}  // namespace Fakes
