/* Only preprocessed, never compiled (cmake/Docs.cmake): the header's table of result
 * codes as one ZVDOC_ROW line per row, which result-codes.py turns into the reference's
 * page of them. Reading the table through the preprocessor keeps the page right whatever
 * the table's layout. */
#include "zavurudiv.h"

#define ZVDOC_ROW(code, name, text, call) ZVDOC_ROW_BEGIN code | name | text | call ZVDOC_ROW_END
ZAVURUDIV_RESULTS(ZVDOC_ROW)
