// The driver's table-creation and function steps for one table of the first
// pass: they take what they need from the run (hub session, pipeline, node
// information, the function-source folders) and hand over to
// table_creation.h and udfs.h. Single-threaded, like the driver.
#pragma once
#include <string>

#include "core/json.h"
#include "engine/driver_state.h"
#include "engine/table_creation.h"

namespace qv {

// Creates the target table when it is missing (the run's table-creation
// switch is on when the driver calls this). Hub errors propagate.
void handle_table_creation(DriverRun& run, const TableCreationInputs& inputs);

// Compiles the table's own user-defined functions; raises the first failure.
void handle_udf_function_definition(DriverRun& run, const std::string& source_table_name, const Json& udfs);

}  // namespace qv
