// The tables of every command body, by dispatcher.
#pragma once

#include "app/dispatch_table.h"

namespace tovren::commands {

app::CommandTables command_tables();

}  // namespace tovren::commands
