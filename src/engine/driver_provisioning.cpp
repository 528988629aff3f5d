/*
 * Adapts the driver's run state to the two provisioning helpers. Each function copies the hub
 * session, pipeline id, node information, switches and plan from the run into the context its
 * helper takes, then calls the overload of the same name. During the first pass, the
 * table-creation context also gets read-ahead hooks.
 */
#include "engine/driver_provisioning.h"

#include "engine/read_ahead.h"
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
  context.plan = run.req.plan.get();
  // With a reader, the table's first existence check is answered from the read planned for this
  // table index. A created table is passed to forget_target on the reader.
  if (run.reads) {
    ReadAhead* reads = run.reads;
    const std::size_t index = run.table_index;
    const HubRead first_check{HubReadKind::TargetTable, inputs.target_schema, inputs.target_table_name};
    context.first_existence_check = [reads, index, first_check] { return reads->take(index, first_check); };
    context.on_created = [reads](const std::string& schema, const std::string& table) {
      reads->forget_target(schema, table);
    };
  }
  handle_table_creation(context, inputs);
}

void handle_udf_function_definition(DriverRun& run, const std::string& source_table_name, const Json& udfs) {
  const UdfContext context{run.req.hub, run.req.pipeline_id, {run.req.udf_path, run.req.workspace_root},
                           run.req.plan.get()};
  handle_udf_function_definition(context, source_table_name, udfs);
}

}  // namespace qv
