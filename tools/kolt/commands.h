// SPDX-License-Identifier: MIT
// The subcommands of kolt. Each Add* function registers its subcommands on
// app; a subcommand's callback stores its exit status in *status.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kolt::cli {

// Exit statuses, documented in `kolt --help` and the README.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,  // anything not below
  kExitUsage = 2,    // bad command line
  kExitIo = 3,       // a file could not be opened, created, read or written
  kExitData = 4,     // damaged archive or stream, bad checksum
  kExitKey = 5,      // a locked entry without the right key
};

void AddCreateCommand(CLI::App& app, int* status);     // create
void AddReaderCommands(CLI::App& app, int* status);    // list, test, cat
void AddExtractCommand(CLI::App& app, int* status);    // extract
void AddModifyCommands(CLI::App& app, int* status);    // add, delete
void AddCodecCommands(CLI::App& app, int* status);     // encode, decode
void AddMsgtableCommands(CLI::App& app, int* status);  // msgtable show/set
void AddMkdiskCommand(CLI::App& app, int* status);     // mkdisk
void AddRecoverCommand(CLI::App& app, int* status);    // recover
// test --scan: what recover would write, written nowhere (cmd_recover.cpp).
int RunScan(const std::string& archive, const std::string& key_file, bool quiet);
struct FileListOptions;
// The options create and add take for the files they collect: --exclude,
// -T/--files-from, --null and -C (cmd_create.cpp).
void AddFileListOptions(CLI::App& sub, FileListOptions& options);

#if KOLT_HAVE_CONVERT
void AddConvertCommand(CLI::App& app, int* status);  // convert (with zlib)
#endif

}  // namespace kolt::cli
