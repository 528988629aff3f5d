#include "engine/driver_provisioning.h"

#include "engine/udfs.h"

namespace qv {

void handle_table_creation(DriverRun& run, const TableCreationInputs& inputs) {
  TableCreationContext context;
  context.hub = run.req.hub;
  context.pipeline_id = run.req.pipeline_id;
  context.source_node_info = run.source_node_info;
  context.target_node_info = run.target_node_info;
  context.create_table_setting = run.req.create_tables;
  context.stop = run.req.stop;
  handle_table_creation(context, inputs);
}

void handle_udf_function_definition(DriverRun& run, const std::string& source_table_name, const Json& udfs) {
  const UdfContext context{run.req.hub, run.req.pipeline_id, {run.req.udf_path, run.req.workspace_root}};
  handle_udf_function_definition(context, source_table_name, udfs);
}

}  // namespace qv
