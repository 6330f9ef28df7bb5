#pragma once

#include <string>
#include <vector>

#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuHost/files/FileTrash.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileOperation.h"

namespace DidadivuHost::Files {

// The texts of refusals that reach the client.
namespace FileOperationMessages {
inline constexpr std::string_view readOnly = "홈 폴더 밖은 읽기 전용입니다: ";
inline constexpr std::string_view protectedRename = "보호된 위치는 이름을 바꿀 수 없습니다: ";
inline constexpr std::string_view protectedDelete = "보호된 위치는 삭제할 수 없습니다: ";
inline constexpr std::string_view protectedMove = "보호된 위치는 이동할 수 없습니다: ";
inline constexpr std::string_view intoItself = "폴더를 자기 안으로 옮길 수 없습니다";
inline constexpr std::string_view noSpace = "디스크 여유 공간이 부족합니다";
inline constexpr std::string_view deleteFailed = "삭제 실패: ";
inline constexpr std::string_view itemsFailed = "개 실패: ";
}  // namespace FileOperationMessages

// Rename, delete (to the Trash), copy, move and folder creation, confined to
// the home folder. Every changed or created item lies within home; the
// protected set is never renamed, deleted or moved; nothing is ever
// overwritten.
class FileOperations {
public:
    FileOperations(const FilePathRules& rules, const FileTrash& trash) : rules_(rules), trash_(trash) {}

    // The result paths, or throws FileOperationError (refused or partial)
    // or FileSystemError (a failure of the file system).
    std::vector<std::string> performFileOperation(DidadivuProtocol::FileOperation operation,
                                                  const DidadivuProtocol::ControlMessage& request) const;

private:
    std::vector<std::string> rename(const DidadivuProtocol::ControlMessage& request) const;
    std::vector<std::string> remove(const DidadivuProtocol::ControlMessage& request) const;
    std::vector<std::string> copyOrMove(DidadivuProtocol::FileOperation operation,
                                        const DidadivuProtocol::ControlMessage& request) const;
    std::vector<std::string> createDirectory(const DidadivuProtocol::ControlMessage& request) const;

    const FilePathRules& rules_;
    const FileTrash& trash_;
};

}  // namespace DidadivuHost::Files
