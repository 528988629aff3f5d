// parse_dbmoto_metadata_xml: converts a DBMoto metadata XML export into
// tables-list YAML files, checkpoint files and a conversion report.
#include "dbmoto/converter_command.h"

int main(int argc, char** argv) { return qv::dbmoto::run_converter(argc, argv); }
