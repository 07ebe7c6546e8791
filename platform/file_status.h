#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

// How the kernel's file status becomes the Windows attribute record; shared by
// the path calls and the calls relative to an open folder.
namespace qxv::platform {

// stat with the birth time where there is one. Returns 0 or an errno value.
int StatAt(int dirFd, const char* path, int flags, struct statx& sx);

bool IsHiddenName(std::string_view name);

FileAttributeData DataFromStatx(const struct statx& sx, bool hidden);

// The permission bits that give the attributes: read-only removes every write
// bit, its absence gives the owner's back; no other attribute changes them.
mode_t ModeWithAttributes(mode_t mode, uint32_t attributes);

// Whether the open file, or what the path leads to (links followed), is a
// regular file. FIFOs, sockets and devices are not: reading one may wait for
// ever. False too when the status cannot be read.
bool IsRegularFile(int descriptor);
bool IsRegularFile(const std::u16string& path);

}  // namespace qxv::platform
