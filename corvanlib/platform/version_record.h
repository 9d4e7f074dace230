#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvan {

// The version record each program carries in place of a version resource. The build writes it
// (corvan_embed_version in cmake/CorvanHelpers.cmake) into the ELF section kVersionRecordSection
// of the program, where the version-information calls of version_info.h find it in the file.
//
// Layout, little-endian:
//   0  4  magic "CVVI"
//   4  4  record length in bytes, these 8 included
//   8  .. entries up to the record length, each:
//         2  key length, 2  value length, the key's bytes, the value's bytes
// Keys are the paths the values are asked for by ("\VarFileInfo\Translation", then
// "\StringFileInfo\<language><code page>\<name>"). The translation value is pairs of 16-bit
// language id and code page; a text value holds its bytes and a terminating zero.
constexpr char kVersionRecordSection[] = ".corvan_version";
constexpr unsigned char kVersionRecordMagic[4] = {'C', 'V', 'V', 'I'};
constexpr uint32_t kVersionRecordHeaderSize = 8;
constexpr uint32_t kVersionRecordEntryHeaderSize = 4;
// A version resource of the original platform is at most this long; so is a record.
constexpr uint32_t kVersionRecordMaxSize = 0xFFFF;

constexpr char kVersionTranslationKey[] = "\\VarFileInfo\\Translation";

namespace version_record_internal {

constexpr char kInternalNameKey[] = "\\StringFileInfo\\040904b0\\InternalName";
constexpr char kFileVersionKey[] = "\\StringFileInfo\\040904b0\\FileVersion";
// U.S. English, Unicode: 0x0409 and 0x04B0.
constexpr unsigned char kTranslation[4] = {0x09, 0x04, 0xB0, 0x04};

constexpr size_t EntrySize(size_t key_size, size_t value_size) {
  return kVersionRecordEntryHeaderSize + key_size + value_size;
}

template <size_t kSize>
constexpr void PutLittleEndian(std::array<unsigned char, kSize>& record, size_t at, uint32_t value,
                               size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) record[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Appends one entry at `at`: the key without its terminator, the value's bytes as given.
template <size_t kSize, typename Byte>
constexpr size_t PutEntry(std::array<unsigned char, kSize>& record, size_t at, const char* key,
                          size_t key_size, const Byte* value, size_t value_size) {
  PutLittleEndian(record, at, static_cast<uint32_t>(key_size), 2);
  PutLittleEndian(record, at + 2, static_cast<uint32_t>(value_size), 2);
  at += kVersionRecordEntryHeaderSize;
  for (size_t i = 0; i < key_size; ++i) record[at++] = static_cast<unsigned char>(key[i]);
  for (size_t i = 0; i < value_size; ++i) record[at++] = static_cast<unsigned char>(value[i]);
  return at;
}

}  // namespace version_record_internal

// The record of one program: its InternalName and its FileVersion (four dot-separated
// numbers), under the translation U.S. English, Unicode. Text sizes include the terminator.
template <size_t kNameSize, size_t kVersionSize>
constexpr auto MakeVersionRecord(const char (&internal_name)[kNameSize],
                                 const char (&file_version)[kVersionSize]) {
  namespace in = version_record_internal;
  constexpr size_t kTotal = kVersionRecordHeaderSize +
                            in::EntrySize(sizeof(kVersionTranslationKey) - 1, 4) +
                            in::EntrySize(sizeof(in::kInternalNameKey) - 1, kNameSize) +
                            in::EntrySize(sizeof(in::kFileVersionKey) - 1, kVersionSize);
  static_assert(kTotal <= kVersionRecordMaxSize, "version record too long");
  std::array<unsigned char, kTotal> record{};
  for (size_t i = 0; i < 4; ++i) record[i] = kVersionRecordMagic[i];
  in::PutLittleEndian(record, 4, static_cast<uint32_t>(kTotal), 4);
  size_t at = kVersionRecordHeaderSize;
  at = in::PutEntry(record, at, kVersionTranslationKey, sizeof(kVersionTranslationKey) - 1,
                    in::kTranslation, 4);
  at = in::PutEntry(record, at, in::kInternalNameKey, sizeof(in::kInternalNameKey) - 1,
                    internal_name, kNameSize);
  in::PutEntry(record, at, in::kFileVersionKey, sizeof(in::kFileVersionKey) - 1, file_version,
               kVersionSize);
  return record;
}

}  // namespace corvan

// Places the program's version record in its section. Used once per program, by the source
// that corvan_embed_version generates.
#define CORVAN_VERSION_RECORD(internal_name, file_version)                                        \
  __attribute__((section(".corvan_version"), used)) static constexpr auto corvan_version_record = \
      ::corvan::MakeVersionRecord(internal_name, file_version)
