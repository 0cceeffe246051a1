#include "tools/tool_commands.h"
int ToolMove(int, char**) { return 1; }
