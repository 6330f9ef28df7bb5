#pragma once

#include <cstdint>
#include <string_view>

#include "Support/BigEndian.h"

namespace DidadivuProtocol {

// Writes compact JSON the way control messages need it: every "/" escaped as
// "\/", integers exact, doubles in their shortest form that reads back as the
// same value. Non-finite doubles and text that is not valid UTF-8 are refused
// with ControlJsonError. Callers emit object members in ascending key order.
class ControlJsonWriter {
public:
    explicit ControlJsonWriter(Support::Bytes& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The member name; the next value belongs to it.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(std::uint64_t number);
    void value(std::int64_t number);
    void value(std::uint32_t number) { value(static_cast<std::uint64_t>(number)); }
    void value(std::uint16_t number) { value(static_cast<std::uint64_t>(number)); }
    void value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }
    void value(double number);

private:
    void separate();
    void put(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
    void put(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

    Support::Bytes& out_;
    bool needComma_ = false;
    bool afterKey_ = false;
    std::string_view lastKey_;  // for error reports
};

}  // namespace DidadivuProtocol
