#pragma once
// Reads the names a shared object exports: defined, global or weak symbols of
// its dynamic symbol table.
#include <set>
#include <string>

namespace orvtest {

// Throws std::runtime_error when the file cannot be read as a 64-bit ELF object.
std::set<std::string> elf_defined_exports(const std::string &path);

// Path of the shared object that holds the given address (from dladdr).
std::string shared_object_of(const void *address);

} // namespace orvtest
