/*
 * Lists the symbols a shared object offers by reading the file's bytes without loading it, and
 * separately asks the loader which file an address came from. The whole file is held in memory: a
 * dynamic symbol section leads through sh_link to its string table, and the names found there go
 * into a set, so a repeated name appears once.
 */
#include "elf_exports.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace orvtest {

std::set<std::string> elf_defined_exports(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF object");

    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    // Copies header i out with memcpy, since its place in the byte buffer need not be aligned for
    // Elf64_Shdr. A header that would run past the end of the file throws.
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (at + sizeof sh > image.size())
            throw std::runtime_error("bad section table in " + path);
        std::memcpy(&sh, image.data() + at, sizeof sh);
        return sh;
    };

    std::set<std::string> names;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        Elf64_Shdr strtab = section(sh.sh_link);
        size_t count = sh.sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
            unsigned bind = ELF64_ST_BIND(sym.st_info);
            unsigned vis = ELF64_ST_VISIBILITY(sym.st_other);
            // SHN_UNDEF marks a symbol the object imports. Requiring default visibility leaves out
            // protected symbols as well as hidden ones.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                vis != STV_DEFAULT)
                continue;
            size_t at = strtab.sh_offset + sym.st_name;
            if (at >= image.size())
                continue;
            names.insert(std::string(image.data() + at));
        }
    }
    return names;
}

std::string shared_object_of(const void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("address not in a loaded object");
    return info.dli_fname;
}

} // namespace orvtest
