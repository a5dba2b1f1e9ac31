// File and directory helpers the storage drivers share: block I/O on open files, file and
// directory tests, a wildcard directory search, commits, the number sort and path helpers.
// None of them sets last_error.
#pragma once

#include <cstdint>
#include <string>

namespace msgbase {

inline constexpr char path_separator = '/';

// Attribute bits of a directory entry.
inline constexpr std::uint8_t attribute_read_only = 0x01;
inline constexpr std::uint8_t attribute_hidden = 0x02;
inline constexpr std::uint8_t attribute_system = 0x04;
inline constexpr std::uint8_t attribute_directory = 0x10;
inline constexpr std::uint8_t attribute_archive = 0x20;

// What a search gives of each entry besides its name, attributes and size.
enum class EntryDate { given, not_needed };

// One directory search in progress, holding the entry last found.
struct DirSearch {
    std::uint8_t entry_attributes;
    std::uint16_t entry_time;  // DosStamp time word of the last change; 0 when not needed
    std::uint16_t entry_date;  // DosStamp date word of the last change; 0 when not needed
    std::uint32_t entry_size;
    char entry_name[13];  // 8.3 at most; longer names are not listed
    void* directory;      // the system's listing
    std::string name_pattern;
    std::uint16_t mask;
    bool long_names;  // file tests count names too long for entry_name
    EntryDate date;   // a local time conversion per entry, skipped when not needed
};

// Bytes read (0 at the end of the file) or written, at the current position; -1 when the
// system reports an error. A write of 0 bytes sets the end of the file at the position.
std::int32_t read_block(int handle, void* buffer, std::uint16_t count);
std::int32_t write_block(int handle, const void* buffer, std::uint16_t count);

// 1 when a search with mask 0 finds an entry, else 0. Unlike find_first, a name too long
// for entry_name counts.
int file_exists(const char* path);
// The size of the first entry a search with mask 0 finds, or 0xFFFFFFFF.
std::uint32_t file_size(const char* path);
// 1 when the path names an existing directory, else 0.
int dir_exists(const char* path);
// "*" matches any run of characters, "?" one; letters match in either case. Ordinary files
// always pass the mask; hidden and system files and directories only when it holds their bit.
// Null when nothing matches or memory is short.
DirSearch* find_first(const char* pattern, std::uint16_t mask);
// 0 when the record holds the next match; -1 when there is none or search is null.
int find_next(DirSearch* search);
void find_close(DirSearch* search);

// Makes the file's data and size durable, leaving the handle open.
int commit_handle(int handle);

// Ascending order, in place.
void sort_numbers(std::uint16_t* numbers, std::uint16_t count);

// Copies source and its NUL to destination; correct when they overlap.
char* move_string(char* destination, const char* source);

// Removes the last character when it is c; a null or empty path stays as it is.
char* strip_trailing(char* path, char c);
// Appends c when the path is not empty and does not already end with it. The buffer has
// room for one more character.
char* add_trailing(char* path, char c);
void add_trailing(std::string& path, char c);

}  // namespace msgbase
