/* The contract between Velmorant and a plug-in module (a shared object).
 *
 * A plug-in exports some of the entry points below by name, with C linkage.
 * Velmorant loads the module with dlopen(RTLD_NOW | RTLD_LOCAL) on first use
 * and looks every name up once; its registration entry in plugin.xml says
 * which exported name implements which operation.
 *
 * - Texts are 8-bit and NUL-terminated; data travels as a pointer and a byte
 *   count. A producer that appends a zero byte to a text counts it.
 * - Every entry point except Cleanup and DeleteStr returns an error text:
 *   NULL means success, anything else is the reason for the failure.
 * - Out arguments are set to NULL (sizes to 0) before the call.
 * - Everything the plug-in returns (error texts, out texts, out buffers) is
 *   allocated by the plug-in and given back through the same module's
 *   DeleteStr once the host has copied it. Never return static memory unless
 *   DeleteStr knows to leave it alone.
 * - Calls are not serialised: several threads may run the same or different
 *   entry points at once.
 */
#ifndef VELMORANT_PLUGINS_PLUGIN_ABI_H_
#define VELMORANT_PLUGINS_PLUGIN_ABI_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Plug-in kinds, as the registration entry's Type names them. */
#define VLM_KIND_INFORMATION 1 /* "information": GetData */
#define VLM_KIND_TEST 2        /* "test": Test */
#define VLM_KIND_FORMAT 4      /* "format": Format */
#define VLM_KIND_SEND 8        /* "send": Send */

/* One line describing the plug-in, shown in pickers and after installation. */
typedef char* (*VlmDescriptionFn)(char** text);
/* Describes this configured use of the plug-in. */
typedef char* (*VlmSpecificDescriptionFn)(const char* configuration, char** text);
/* Edits a configuration; leaving *new_configuration NULL means "cancelled". */
typedef char* (*VlmShowPropertyFn)(const char* configuration, char** new_configuration);
/* Builds a configuration from nothing, for a new notification. */
typedef char* (*VlmWizardFn)(char** configuration);
/* Gathers data. */
typedef char* (*VlmGetDataFn)(const char* configuration, char** data, int* size);
/* Builds the alert message from the gathered data. */
typedef char* (*VlmFormatFn)(const char* configuration, const char* data, int size, char** message,
                             int* message_size);
/* Success means the data passed; an error text means it did not (and why). */
typedef char* (*VlmTestFn)(const char* configuration, const char* data, int size, char** message);
/* Delivers the alert message; the optional message is logged in any case. */
typedef char* (*VlmSendFn)(const char* configuration, const char* data, int size, char** message);
/* Removes what the plug-in created for a configuration; 0 means success. */
typedef int (*VlmCleanupFn)(const char* configuration);
/* Gives back a pointer the plug-in returned; does nothing for NULL; returns 0. */
typedef int (*VlmDeleteStrFn)(char* pointer);

#ifdef __cplusplus
}
#define VLM_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define VLM_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#endif /* VELMORANT_PLUGINS_PLUGIN_ABI_H_ */
