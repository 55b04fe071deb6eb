/*
 * Translates between names and numeric ids for callers with C linkage, using tables read from two
 * files in the EW_PARAMS directory. The tables load on the first lookup and are then kept, so
 * later edits to the files stay unseen until ReloadNameFiles. One mutex guards them: LoadLocked
 * and Tables expect it to be held already. A failed lookup gives -1 or a null pointer.
 */
#include "ewconfig.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "namefile.h"

namespace {

std::mutex g_mutex;
kvring::NameTables g_tables;
bool g_loaded = false;

int LoadLocked() {
    const char* params = std::getenv("EW_PARAMS");
    std::string dir = params != nullptr ? params : "";
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    g_tables.Clear();
    int read = 0;
    // Order settles conflicts: an id taken by the first file is not added again from the second.
    // If neither can be read the result is 0, yet g_loaded is still set, so lookups do not retry.
    read += g_tables.ReadFile(dir + "earthworm_global.d") ? 1 : 0;
    read += g_tables.ReadFile(dir + "earthworm.d") ? 1 : 0;
    g_loaded = true;
    return read;
}

const kvring::NameTables& Tables() {
    if (!g_loaded)
        LoadLocked();
    return g_tables;
}

// By-name lookup of an 8-bit id.
int IdByName(kvring::NameTable kvring::NameTables::*table, const char* name, unsigned char* id) {
    if (name == nullptr || id == nullptr)
        return -1;
    std::lock_guard lock(g_mutex);
    std::optional<int> found = (Tables().*table).IdOf(name);
    // The tables hold ids from -32768 to 32767, so 256 is refused here rather than cut to 0 by the
    // cast.
    if (!found || *found < 0 || *found > 255)
        return -1;
    *id = static_cast<unsigned char>(*found);
    return 0;
}

const char* NameById(kvring::NameTable kvring::NameTables::*table, int id) {
    std::lock_guard lock(g_mutex);
    const std::string* name = (Tables().*table).NameOf(id);
    // The text belongs to the table; it outlives the lock, but not a later reload, which clears
    // the table.
    return name != nullptr ? name->c_str() : nullptr;
}

}  // namespace

extern "C" {

long GetKey(const char* ring_name) {
    if (ring_name == nullptr)
        return -1;
    std::lock_guard lock(g_mutex);
    std::optional<int> key = Tables().rings.IdOf(ring_name);
    return key && *key >= 0 ? *key : -1;
}

int GetLocalInst(unsigned char* inst_id) {
    const char* name = std::getenv("EW_INSTALLATION");
    if (name == nullptr || *name == '\0')
        return -1;
    return GetInst(name, inst_id);
}

int GetInst(const char* inst_name, unsigned char* inst_id) {
    return IdByName(&kvring::NameTables::installations, inst_name, inst_id);
}

int GetModId(const char* mod_name, unsigned char* mod_id) {
    return IdByName(&kvring::NameTables::modules, mod_name, mod_id);
}

int GetType(const char* type_name, unsigned char* type_id) {
    return IdByName(&kvring::NameTables::messages, type_name, type_id);
}

const char* GetKeyName(long key) {
    if (key < -32768 || key > 32767)
        return nullptr;
    return NameById(&kvring::NameTables::rings, static_cast<int>(key));
}

const char* GetInstName(unsigned char inst_id) {
    return NameById(&kvring::NameTables::installations, inst_id);
}

const char* GetModIdName(unsigned char mod_id) {
    return NameById(&kvring::NameTables::modules, mod_id);
}

const char* GetTypeName(unsigned char type_id) {
    return NameById(&kvring::NameTables::messages, type_id);
}

int ReloadNameFiles(void) {
    std::lock_guard lock(g_mutex);
    return LoadLocked();
}

void sleep_ew(unsigned int milliseconds) {
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the unslept time in left, so the loop resumes with the
    // remainder; 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // extern "C"
