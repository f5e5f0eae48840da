#pragma once
// The names of saved files: the file-name pattern and the names tried in a save folder. Pure
// functions; any thread.
#include "history/local_time.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace glintra {

// The file-name stem for a pattern at one instant. Text in "{…}" groups has the tokens YYYY, MM,
// DD, HH, mm and ss (in that order) turned into strftime conversions and is then formatted; other
// text is copied. The characters " * / : < > ? \ | become "-", white space is trimmed from both
// ends, and then every control character (U+0000–U+001F, U+007F–U+009F) left becomes "-" as well.
// The result may be empty. A "%" naming no conversion is copied as it stands.
std::string expand_file_name(std::string_view pattern, const LocalDateTime& moment);

// The n-th name tried in a save folder (n from 1): "stem.format", then "stem (n).format". A name
// longer than max_bytes is made to fit by cutting the stem between two characters and trimming
// white space from the cut end; the number and the extension stay whole.
std::string candidate_name(std::string_view stem, unsigned long n, std::string_view format,
                           std::size_t max_bytes);

} // namespace glintra
