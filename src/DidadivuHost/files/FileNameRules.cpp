/*
 * Checks names proposed by the client, takes paths apart and joins them as plain text, and finds
 * free names for copied or moved items. A proposed name is validated as UTF-8 first, because
 * trimming and the character check decode it without testing again. The path helpers never touch
 * the file system; only the search for a free name asks the held folder.
 */
#include "DidadivuHost/files/FileNameRules.h"

#include <optional>

#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "Support/Utf8.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Files::FileNameRules {
namespace {

// Decodes one scalar value of valid UTF-8 starting at `i`.
char32_t decodeAt(std::string_view text, std::size_t& i) {
    // Needs valid UTF-8 and `i` on the first byte of a character; `i` ends on the next one. For
    // "é" (C3 A9) the two-byte case gives (3 << 6) | 0x29 = 0xE9 and moves `i` by 2.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        i += 1;
        return lead;
    }
    if (lead < 0xE0) {
        const char32_t c = (char32_t(lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return c;
    }
    if (lead < 0xF0) {
        const char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return c;
    }
    const char32_t c = (char32_t(lead & 0x07) << 18) | (char32_t(byte(i + 1) & 0x3F) << 12) |
                       (char32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    i += 4;
    return c;
}

// NUL would cut the name short in system calls, "/" would make it a path, and the directional
// controls can make a name look different from what it is.
bool isRefusedCharacter(char32_t c) {
    return c <= 0x1F || c == 0x7F || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == U'/';
}

// The result is a view into `text` and lives no longer than it. White space may take several
// bytes, so the end is found by decoding forward: "  a b " has begin 2 and lastEnd 5, giving "a
// b".
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Leading.
    while (begin < end) {
        std::size_t next = begin;
        if (!Support::isUnicodeWhiteSpace(decodeAt(text, next))) break;
        begin = next;
    }
    // Trailing: walk forward and remember where the last non-space ended.
    std::size_t lastEnd = begin;
    for (std::size_t i = begin; i < end;) {
        const char32_t c = decodeAt(text, i);
        if (!Support::isUnicodeWhiteSpace(c)) lastEnd = i;
    }
    return text.substr(begin, lastEnd - begin);
}

// The name may be invalid UTF-8, so it is repaired before it goes into the message.
[[noreturn]] void refuse(std::string_view proposed) {
    throw FileOperationError::refused("invalid name: " + Support::repairUtf8(proposed));
}

std::string numberedName(const NameParts& parts, std::string_view counter) {
    std::string name = parts.base + " (" + std::string(counter) + ")";
    if (!parts.extension.empty()) name += "." + parts.extension;
    return name;
}

}  // namespace

// The length counts bytes after trimming: 85 Hangul syllables of 3 bytes each make exactly 255 and
// pass.
std::string sanitizedName(std::string_view proposed) {
    if (!Support::isValidUtf8(proposed)) refuse(proposed);
    const std::string_view name = trimmed(proposed);
    if (name.empty() || name == "." || name == ".." || name.size() > maxNameBytes) refuse(proposed);
    for (std::size_t i = 0; i < name.size();) {
        if (isRefusedCharacter(decodeAt(name, i))) refuse(proposed);
    }
    return std::string(name);
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {};
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/b/" gives "/a", "/a" and "/" give "/", and a bare "b" gives ".".
std::string parentPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// Only the last dot splits: "archive.tar.gz" gives "archive.tar" and "gz". The dot itself is
// dropped, and numberedName puts it back.
NameParts splitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// The answer holds only for the moment of the check, so the caller must still create the item
// exclusively. With "a.txt" and "a (1).txt" present, "a.txt" gives "a (2).txt".
std::string uniqueDestinationName(const HeldFolder& folder, std::string_view name) {
    if (folder.isNameFree(std::string(name))) return std::string(name);
    const NameParts parts = splitExtension(name);
    for (int n = 1; n <= maxNumberedNames; ++n) {
        std::string candidate = numberedName(parts, std::to_string(n));
        if (folder.isNameFree(candidate)) return candidate;
    }
    return numberedName(parts, Support::Uuid::random().string().substr(0, 8));
}

}  // namespace DidadivuHost::Files::FileNameRules
