/* Installation lookups: ring keys, module, message type and installation ids
 * from the name files earthworm_global.d and earthworm.d in the directory
 * EW_PARAMS (the current directory when it is unset or empty).
 *
 * The files are read once, at the first lookup. Lines are split into fields
 * by blanks, tabs and commas; the keyword (Ring, Module, Message,
 * Installation) is matched with case; the number must be numeric and is
 * rounded to the nearest whole number, halves to even. The first entry for an
 * id wins, so earthworm_global.d takes precedence over earthworm.d; by-name
 * lookups give the first entry of that name. A table holds at most 255
 * entries. Missing files read as empty.
 */
#ifndef KV_EWCONFIG_H
#define KV_EWCONFIG_H

#include "ewtransport_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ring key of a ring name, -1 when unknown. */
EWT_API long GetKey(const char* ring_name);

/* Id of the installation named by EW_INSTALLATION. 0 on success, -1 when the
 * variable is unset or names no known installation. */
EWT_API int GetLocalInst(unsigned char* inst_id);

/* Ids by name. 0 on success, -1 when the name is unknown or its id lies
 * outside 0..255. */
EWT_API int GetInst(const char* inst_name, unsigned char* inst_id);
EWT_API int GetModId(const char* mod_name, unsigned char* mod_id);
EWT_API int GetType(const char* type_name, unsigned char* type_id);

/* Names by number; NULL when unknown. The texts live until ReloadNameFiles. */
EWT_API const char* GetKeyName(long key);
EWT_API const char* GetInstName(unsigned char inst_id);
EWT_API const char* GetModIdName(unsigned char mod_id);
EWT_API const char* GetTypeName(unsigned char type_id);

/* Reads the name files again (for example after EW_PARAMS changed). Returns the
 * number of files that could be read (0, 1 or 2). */
EWT_API int ReloadNameFiles(void);

/* Pauses the calling thread for the given number of milliseconds. */
EWT_API void sleep_ew(unsigned int milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* KV_EWCONFIG_H */
