// SPDX-License-Identifier: MIT
// Reading texts files and writing launchers with their message table;
// shared by kolt msgtable and kolt mkdisk (defined in cmd_msgtable.cpp).
#pragma once

#include <string>

#include "launcher/media/message_table_writer.h"

namespace kolt::cli {

// The eight texts of a texts file; MessageTableError names the file.
MessageTexts LoadTextsFile(const std::string& path);
// Writes out_path: exe_path with the texts as its table, replacing one
// that is there; executable like the original, written through a
// temporary file.
void WriteLauncherWithTable(const std::string& exe_path, const MessageTexts& texts,
                            const std::string& out_path);

}  // namespace kolt::cli
