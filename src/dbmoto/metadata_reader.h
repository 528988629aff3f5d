// Reading a DBMoto metadata export into the converter's model, printing its
// progress line by line as it goes.
#pragma once
#include <string>

#include "dbmoto/metadata_model.h"

namespace qv::dbmoto {

// Reads the export at `xml_path` (cleaned in memory first; the file is never
// changed) and fills the reading figures of `stats`. Throws qv::Error for a
// missing path or file, a file the XML parser refuses, or a TransactionTS
// that is not an integer.
Metadata parse_xml(const std::string& xml_path, ConversionStats& stats);

}  // namespace qv::dbmoto
