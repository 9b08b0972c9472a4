// One data file on the server as the store hands it to the engine
// (pg_statements.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/recman/file_specification.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/store.h"

namespace recman {

// The tables of file id (pg_store.cpp describes them).
inline std::string recordTable(int id) { return "zel_r" + std::to_string(id); }
inline std::string recordSequence(int id) { return "zel_s" + std::to_string(id); }

std::unique_ptr<StoreFile> makeServerFile(Session& c, int id, const FileSpecification& specification);

}  // namespace recman
