// SPDX-License-Identifier: MIT
// Names that Windows would not store as they stand: a reserved device name
// (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and the superscript ports, CONIN$, CONOUT$; any case,
// with any extension, in any folder), a segment ending in a dot or a space (the system strips them,
// so two names meet), and a colon anywhere but after a leading drive letter (an NTFS alternate data
// stream). Pure text rules, so they are the same on every host; the Windows build applies them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolt {

// Why a DOS path (1252 bytes, "\" or "/" separators) is hazardous, as text
// naming the offending part; empty when it is not. Includes
// NamespaceHazard.
std::optional<std::string> WindowsNameHazard(std::string_view dos_path);

// Why a name would leave the drives for the system's object namespace: it
// begins with "\\?\" or "\\.\" (either separator; the way to GLOBALROOT,
// devices, pipes and other machines' roots) or "\??\". The text is a
// predicate without the name ("begins with ..."); empty when the name is
// none of these. The expansion refuses such entry names on every host,
// absolute names allowed or not.
std::optional<std::string> NamespaceHazard(std::string_view dos_path);

// Whether a DOS path begins with a drive letter and a colon ("C:", "c:x").
bool HasDriveLetter(std::string_view dos_path);

// WindowsNameHazard of a target made of target_root and an entry's name,
// naming first a name that carries a drive of its own ("C:\\x" below
// target_root): "is an absolute name with a drive letter".
std::optional<std::string> WindowsTargetHazard(std::string_view target_root,
                                               std::string_view dos_target);

// What keeps a DOS target path from being written as it stands on this
// host. Windows: WindowsNameHazard (links on the way are refused by
// TargetFolder, below the target folder however it is spelled).
// POSIX: always empty; these names are ordinary files there.
std::optional<std::string> HostTargetHazard(std::string_view target_root,
                                            std::string_view dos_target);

}  // namespace kolt
