#pragma once
// The skin package "default.res" in the program folder: a zip of layouts, menus, images and the
// text table, kept enciphered with RC4. The key only obscures the package; it protects nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The 6-byte key of the package. The one place it is written down; the packer uses it too.
inline constexpr uint8_t kSkinPackageKey[6] = {0x54, 0x65, 0x73, 0x53, 0x6B, 0x6E};

// The text table's entry in the package.
inline constexpr char kTextTableEntry[] = "values\\layoutex.xml";

// Enciphers or deciphers (the same operation) a package image in place.
void CipherSkinPackage(uint8_t* data, size_t size);

// Reads and deciphers "default.res" of the program folder. Returns the buffer and stores its
// length in `size`; nullptr (size 0) when the file is missing or unreadable.
std::unique_ptr<uint8_t[]> LoadSkinPackage(size_t* size);
std::unique_ptr<uint8_t[]> LoadSkinPackageFrom(const std::string& path, size_t* size);

// The general text "GPL\<name>". Empty (never null) when the table lacks it, so that callers
// can print or copy it unchecked.
const char* GetGplText(const char* name);
// The same text with "\r" and "\n" (backslash and letter) turned into CR and LF. The result is
// per-thread storage that the thread's next call overwrites.
const char* GetGplTextMultiline(const char* name);
