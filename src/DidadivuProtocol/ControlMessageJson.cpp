/*
 * Converts control message fields to JSON text and back through one sorted table, in which an
 * entry holds a key, a function that writes the field and one that reads it. Writing walks the
 * whole table in order; reading parses the text, looks up the members by key and hands each known,
 * non-null value to its entry. Overloads of writeValue and readValue, chosen by the field's C++
 * type, do the conversion and call each other for lists and nested objects. The table is built
 * once and then only read. A failure while reading throws ControlJsonError with the path of the
 * offending value.
 */
#include "DidadivuProtocol/ControlMessageJson.h"

#include <algorithm>
#include <concepts>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "DidadivuProtocol/ControlJsonError.h"
#include "DidadivuProtocol/ControlJsonWriter.h"
#include "Support/ClientText.h"
#include "Support/NumericCast.h"

namespace DidadivuProtocol::ControlMessageJson {
namespace {

using Json = nlohmann::json;
using Kind = ControlJsonError::Kind;

// ---- writing ----------------------------------------------------------------

void writeValue(ControlJsonWriter& w, bool v) { w.value(v); }
void writeValue(ControlJsonWriter& w, std::uint16_t v) { w.value(v); }
void writeValue(ControlJsonWriter& w, std::uint32_t v) { w.value(v); }
void writeValue(ControlJsonWriter& w, std::uint64_t v) { w.value(v); }
void writeValue(ControlJsonWriter& w, std::int32_t v) { w.value(v); }
void writeValue(ControlJsonWriter& w, std::int64_t v) { w.value(v); }
void writeValue(ControlJsonWriter& w, double v) { w.value(v); }
void writeValue(ControlJsonWriter& w, const std::string& v) { w.value(std::string_view(v)); }
void writeValue(ControlJsonWriter& w, const Support::Uuid& v) { w.value(std::string_view(v.string())); }

// Enums travel as their wire names. The constraint keeps this template away from numbers, strings
// and lists, which have overloads of their own.
template <class E>
requires std::is_enum_v<E>
void writeValue(ControlJsonWriter& w, E v) { w.value(wireName(v)); }

void writeValue(ControlJsonWriter& w, const std::vector<std::string>& list) {
    w.beginArray();
    for (const std::string& item : list) w.value(std::string_view(item));
    w.endArray();
}

// The keys are written in ascending byte order by hand, since nothing sorts them later. A new
// member must go in at its sorted place, as "scale" stands before "selected" because 'c' is less
// than 'e'.
void writeValue(ControlJsonWriter& w, const std::vector<MonitorInfo>& list) {
    w.beginArray();
    for (const MonitorInfo& m : list) {
        w.beginObject();
        w.key("height"), w.value(m.height);
        w.key("id"), w.value(std::string_view(m.id));
        w.key("name"), w.value(std::string_view(m.name));
        w.key("primary"), w.value(m.primary);
        w.key("scale"), w.value(m.scale);
        w.key("selected"), w.value(m.selected);
        w.key("width"), w.value(m.width);
        w.key("x"), w.value(m.x);
        w.key("y"), w.value(m.y);
        w.endObject();
    }
    w.endArray();
}

void writeValue(ControlJsonWriter& w, const std::vector<FileEntry>& list) {
    w.beginArray();
    for (const FileEntry& e : list) {
        w.beginObject();
        w.key("is_directory"), w.value(e.isDirectory);
        w.key("is_readable"), w.value(e.isReadable);
        w.key("is_truncated"), w.value(e.isTruncated);
        // An absent time leaves the key out altogether instead of writing null; the reader takes
        // both forms as absent.
        if (e.modifiedAtUs) w.key("modified_at_us"), w.value(*e.modifiedAtUs);
        w.key("name"), w.value(std::string_view(e.name));
        w.key("size_bytes"), w.value(e.sizeBytes);
        w.endObject();
    }
    w.endArray();
}

// ---- reading ----------------------------------------------------------------

// The detail quotes the peer's text (a value, a name, the parser's view of
// the input), so it is bounded: the error's text reaches printed lines.
[[noreturn]] void fail(Kind kind, const std::string& key, std::string_view detail = {}) {
    throw ControlJsonError(kind, key, Support::boundedClientText(detail));
}

// bool also satisfies std::integral, so this exact overload has to exist: the integer template
// below would reject true and false as the wrong type.
void readValue(const Json& v, bool& out, const std::string& key) {
    if (!v.is_boolean()) fail(Kind::wrongType, key, "expected true or false");
    out = v.get<bool>();
}

// The parser stores a number without sign, fraction or exponent as unsigned, a negative whole
// number as signed, and the rest as floating point, including whole numbers too large for 64 bits.
// Each form is range-checked against T before the cast, so a value is refused and not wrapped: for
// a 16-bit unsigned T, 65535 is read and 65536 is out of range.
template <std::integral T>
void readValue(const Json& v, T& out, const std::string& key) {
    switch (v.type()) {
    case Json::value_t::number_unsigned: {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail(Kind::valueOutOfRange, key, v.dump());
        out = static_cast<T>(n);
        return;
    }
    case Json::value_t::number_integer: {
        const auto n = v.get<std::int64_t>();
        // A negative value fails at once for an unsigned T. The upper bound is compared as
        // unsigned because the maximum of a 64-bit unsigned T does not fit in std::int64_t.
        if (n < 0 ? (!std::numeric_limits<T>::is_signed || n < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                  : static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            fail(Kind::valueOutOfRange, key, v.dump());
        }
        out = static_cast<T>(n);
        return;
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        const auto n = Support::checkedIntegral<T>(d);
        // Converting back and comparing rejects any value that the conversion changed. 1e3 and 3.0
        // are read as 1000 and 3, while 3.5 is out of range for every T.
        if (!n || static_cast<double>(*n) != d) fail(Kind::valueOutOfRange, key, v.dump());
        out = *n;
        return;
    }
    default: fail(Kind::wrongType, key, "expected a whole number");
    }
}

// Whole numbers are accepted as well, so 2 and 2.0 give the same scale.
void readValue(const Json& v, double& out, const std::string& key) {
    if (!v.is_number()) fail(Kind::wrongType, key, "expected a number");
    out = v.get<double>();
    if (!std::isfinite(out)) fail(Kind::valueOutOfRange, key, "not finite");
}

// The returned reference points into the parsed document and is valid only while that document
// lives and stays unchanged.
const std::string& stringOf(const Json& v, const std::string& key) {
    if (!v.is_string()) fail(Kind::wrongType, key, "expected a string");
    return v.get_ref<const std::string&>();
}

void readValue(const Json& v, std::string& out, const std::string& key) { out = stringOf(v, key); }

void readValue(const Json& v, Support::Uuid& out, const std::string& key) {
    const auto parsed = Support::Uuid::parse(stringOf(v, key));
    if (!parsed) fail(Kind::invalidUuid, key);
    out = *parsed;
}

template <class E>
requires std::is_enum_v<E>
void readValue(const Json& v, E& out, const std::string& key) {
    const std::string& name = stringOf(v, key);
    const auto value = fromWireName<E>(name);
    if (!value) fail(Kind::unknownWireName, key, name);
    out = *value;
}

// Null is treated like a missing member. The error names the full path, so a missing width in the
// first element of a list under key "k" is reported as "k[0].width".
const Json& requiredMember(const Json& object, const char* member, const std::string& path) {
    const auto it = object.find(member);
    if (it == object.end() || it->is_null()) fail(Kind::missingKey, path + "." + member);
    return *it;
}

template <class T>
void readMember(const Json& object, const char* member, T& out, const std::string& path) {
    readValue(requiredMember(object, member, path), out, path + "." + member);
}

// Every member is required, and the first one missing or wrong ends the read. The order of these
// calls decides only which error is reported first; the order in the JSON does not matter.
void readValue(const Json& v, MonitorInfo& m, const std::string& key) {
    if (!v.is_object()) fail(Kind::notAnObject, key);
    readMember(v, "id", m.id, key);
    readMember(v, "name", m.name, key);
    readMember(v, "width", m.width, key);
    readMember(v, "height", m.height, key);
    readMember(v, "x", m.x, key);
    readMember(v, "y", m.y, key);
    readMember(v, "scale", m.scale, key);
    readMember(v, "primary", m.primary, key);
    readMember(v, "selected", m.selected, key);
}

void readValue(const Json& v, FileEntry& e, const std::string& key) {
    if (!v.is_object()) fail(Kind::notAnObject, key);
    readMember(v, "name", e.name, key);
    readMember(v, "is_directory", e.isDirectory, key);
    readMember(v, "size_bytes", e.sizeBytes, key);
    // The one member that may be missing or null. It is read into a plain integer first, so
    // modifiedAtUs is set only once the value has passed its checks.
    if (const auto it = v.find("modified_at_us"); it != v.end() && !it->is_null()) {
        std::uint64_t modified = 0;
        readValue(*it, modified, key + ".modified_at_us");
        e.modifiedAtUs = modified;
    }
    readMember(v, "is_readable", e.isReadable, key);
    readMember(v, "is_truncated", e.isTruncated, key);
}

// This template must stay below the element overloads it uses. Ordinary lookup from a template
// sees only what is declared above it, and argument-dependent lookup does not reach this unnamed
// namespace.
template <class T>
void readValue(const Json& v, std::vector<T>& out, const std::string& key) {
    if (!v.is_array()) fail(Kind::wrongType, key, "expected an array");
    out.clear();
    out.reserve(v.size());
    std::size_t index = 0;
    for (const Json& element : v) {
        // A fresh item for each element keeps an optional member of one entry from carrying over
        // into the next.
        T item{};
        readValue(element, item, key + "[" + std::to_string(index++) + "]");
        out.push_back(std::move(item));
    }
}

// The value is built aside and moved in at the end, so a throw leaves `out` as it was. Like the
// list template, this has to follow the overloads it calls.
template <class T>
void readOptional(const Json& v, std::optional<T>& out, const char* key) {
    T value{};
    readValue(v, value, key);
    out = std::move(value);
}

// ---- the key table ----------------------------------------------------------

struct FieldCodec {
    // Only a view: the characters must live as long as the table, which lasts until the program
    // ends.
    std::string_view key;
    // Writes key and value together, or nothing at all when an optional field is absent.
    void (*write)(const ControlMessageFields&, ControlJsonWriter&);
    // Expects a value that is not null; read() skips nulls before calling it.
    void (*read)(ControlMessageFields&, const Json&);
};

// The table is a function-local static, so the first call builds it and initialization is
// thread-safe. The lambdas capture nothing, which is what lets them convert to plain function
// pointers.
const std::vector<FieldCodec>& fieldTable() {
    static const std::vector<FieldCodec> table = [] {
        std::vector<FieldCodec> t{
            {"type",
             [](const ControlMessageFields& f, ControlJsonWriter& w) {
                 w.key("type");
                 writeValue(w, f.type);
             },
             [](ControlMessageFields& f, const Json& v) { readValue(v, f.type, "type"); }},
            {"protocol_version",
             [](const ControlMessageFields& f, ControlJsonWriter& w) {
                 w.key("protocol_version");
                 writeValue(w, f.protocolVersion);
             },
             [](ControlMessageFields& f, const Json& v) { readValue(v, f.protocolVersion, "protocol_version"); }},
#define DIDADIVU_FIELD_CODEC(field, jsonKey, T)                \
    {jsonKey,                                                  \
     [](const ControlMessageFields& f, ControlJsonWriter& w) { \
         if (f.field) {                                        \
             w.key(jsonKey);                                   \
             writeValue(w, *f.field);                          \
         }                                                     \
     },                                                        \
     [](ControlMessageFields& f, const Json& v) { readOptional(v, f.field, jsonKey); }},
            DIDADIVU_CONTROL_MESSAGE_OPTIONAL_FIELDS(DIDADIVU_FIELD_CODEC)
#undef DIDADIVU_FIELD_CODEC
        };
        // The sort serves two users: write() emits keys in table order, and findField() needs that
        // order for its binary search. "protocol_version" thus comes out before "type", although
        // it is listed after it.
        std::sort(t.begin(), t.end(), [](const FieldCodec& a, const FieldCodec& b) { return a.key < b.key; });
        return t;
    }();
    return table;
}

const FieldCodec* findField(std::string_view key) {
    const auto& table = fieldTable();
    // lower_bound yields the first key not less than the one sought, which may be a different key:
    // "typ" can land on "type". Hence the test for equality, after the test for the end.
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const FieldCodec& entry, std::string_view k) { return entry.key < k; });
    return it != table.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

void write(const ControlMessageFields& fields, Support::Bytes& out) {
    ControlJsonWriter writer(out);
    writer.beginObject();
    for (const FieldCodec& entry : fieldTable()) entry.write(fields, writer);
    writer.endObject();
}

std::string text(const ControlMessageFields& fields) {
    Support::Bytes bytes;
    write(fields, bytes);
    return std::string(bytes.begin(), bytes.end());
}

ControlMessageFields read(std::string_view json) {
    Json root;
    try {
        // When a key occurs twice in an object, the parser keeps the last value:
        // {"type":"PING","type":"PONG"} reads as PONG.
        root = Json::parse(json.begin(), json.end());
    } catch (const Json::exception& error) {
        fail(Kind::malformedJson, {}, error.what());
    }
    if (!root.is_object()) fail(Kind::notAnObject, {});
    ControlMessageFields fields;
    bool haveType = false;
    bool haveVersion = false;
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Skipping null before the lookup makes a null "type" count as a missing key and not as a
        // wrong type.
        if (it->is_null()) continue;
        const FieldCodec* entry = findField(it.key());
        if (!entry) continue;
        entry->read(fields, *it);
        // These two fields are not optionals, so the struct cannot tell whether they were set; the
        // flags record it. They are updated after the read, which throws on a bad value.
        haveType = haveType || entry->key == "type";
        haveVersion = haveVersion || entry->key == "protocol_version";
    }
    // Type is checked first, so an empty object reports "type" as the missing key.
    if (!haveType) fail(Kind::missingKey, "type");
    if (!haveVersion) fail(Kind::missingKey, "protocol_version");
    return fields;
}

}  // namespace DidadivuProtocol::ControlMessageJson
