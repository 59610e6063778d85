#include "plugins/plugin_calls.h"
