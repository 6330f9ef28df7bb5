#pragma once

#include <memory>
#include <string>
#include <string_view>

struct UCollator;

namespace DidadivuHost::Files {

// The order of names in the file browser: case-insensitive, digit runs
// compared by value ("file9" before "file10"), locale-aware (ICU collation).
class FileNameCollator {
public:
    // `locale` is an ICU locale name; empty takes the process's locale, with
    // the root order in place of the C/POSIX locale.
    explicit FileNameCollator(std::string locale = {});
    ~FileNameCollator();
    FileNameCollator(const FileNameCollator&) = delete;
    FileNameCollator& operator=(const FileNameCollator&) = delete;

    // Negative, zero or positive like strcmp. Names are UTF-8.
    int compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

private:
    struct Close {
        void operator()(UCollator* collator) const;
    };
    std::unique_ptr<UCollator, Close> collator_;
};

}  // namespace DidadivuHost::Files
