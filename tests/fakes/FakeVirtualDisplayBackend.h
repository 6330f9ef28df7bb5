#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Ghostpane/VirtualDisplayBackend.h"

namespace Fakes {

// A display backend that answers from a script and records what it was asked.
// The record outlives the backend, which the run owns and destroys.
class FakeVirtualDisplayBackend final : public Ghostpane::VirtualDisplayBackend {
public:
    struct Call {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::string name;
        std::int64_t index = 0;
        bool operator==(const Call&) const = default;
    };
    struct Record {
        // Results of the coming creation attempts; once empty, every attempt
        // succeeds with the next of 101, 102, ...
        std::deque<std::optional<std::uint32_t>> results;
        std::vector<std::string> staleNames;
        std::vector<Call> calls;
        std::vector<std::uint32_t> live;  // created and not yet removed
        int staleRemovals = 0;
        int removals = 0;
        bool destroyed = false;
        std::uint32_t nextId = 101;
    };

    explicit FakeVirtualDisplayBackend(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~FakeVirtualDisplayBackend() override {
        removeVirtualDisplays();
        record_->destroyed = true;
    }

    std::vector<std::string> removeStaleVirtualDisplays() override {
        ++record_->staleRemovals;
        return std::exchange(record_->staleNames, {});
    }

    std::optional<std::uint32_t> createVirtualDisplay(std::int64_t width, std::int64_t height, const std::string& name,
                                                      std::int64_t index) override {
        record_->calls.push_back(Call{width, height, name, index});
        std::optional<std::uint32_t> result;
        if (!record_->results.empty()) {
            result = record_->results.front();
            record_->results.pop_front();
        } else {
            result = record_->nextId++;
        }
        if (result && *result != 0) record_->live.push_back(*result);
        return result;
    }

    void removeVirtualDisplays() override {
        if (!record_->live.empty()) ++record_->removals;
        record_->live.clear();
    }

private:
    std::shared_ptr<Record> record_;
};

}  // namespace Fakes
