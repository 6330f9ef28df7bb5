#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "DidadivuProtocol/WireEnum.h"

namespace DidadivuProtocol {

// The operation of a FILE_OPERATION_REQUEST or FILE_OPERATION_RESULT.
enum class FileOperation : std::uint8_t {
    rename,
    delete_,  // "DELETE"; `delete` is a C++ keyword
    copy,
    move,
    createDirectory,
};

template <>
struct WireNames<FileOperation> {
    static constexpr bool listsAllCases = true;
    static constexpr std::array<std::string_view, 5> names{
        "RENAME", "DELETE", "COPY", "MOVE", "CREATE_DIRECTORY",
    };
};

}  // namespace DidadivuProtocol
