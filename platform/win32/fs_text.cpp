// SPDX-License-Identifier: MIT
// std::filesystem paths from and to UTF-8 host text on Windows. A file of
// its own: x64 keeps the unwind data of every function in a linked object,
// so beside the launcher's host services these would pull the whole
// filesystem and locale library into setup.exe.
#include "platform/host_files.h"
#include "platform/win32/wide_text.h"

namespace kolt {

std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(win32::Utf8ToWide(utf8));
}

std::string FsText(const std::filesystem::path& path) {
  return win32::WideToUtf8(path.native());
}

std::string FsGenericText(const std::filesystem::path& path) {
  return win32::WideToUtf8(path.generic_wstring());
}

std::filesystem::path FsLongPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::wstring text = full.lexically_normal().make_preferred().wstring();
  if (text.rfind(L"\\\\?\\", 0) == 0) return std::filesystem::path(text);
  if (text.rfind(L"\\\\", 0) == 0) return std::filesystem::path(L"\\\\?\\UNC\\" + text.substr(2));
  return std::filesystem::path(L"\\\\?\\" + text);
}

}  // namespace kolt
