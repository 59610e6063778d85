// The three "none" plug-ins (information source, formatter, sender): they do
// nothing, successfully. Notification templates use the none sender as their
// failure-notice method.
#pragma once

namespace vlm::builtin {

char* DescriptionNone(char** text);
char* SpecificDescriptionNone(const char* configuration, char** text);
char* ShowPropertyNone(const char* configuration, char** new_configuration);
char* WizardNone(char** configuration);
char* GetDataNone(const char* configuration, char** data, int* size);
char* FormatNone(const char* configuration, const char* data, int size, char** message,
                 int* message_size);
char* SendNone(const char* configuration, const char* data, int size, char** message);

}  // namespace vlm::builtin
