#include "exec/file_system.h"

namespace qel::exec {

const Error kFileNotFound("file does not exist");

}  // namespace qel::exec
