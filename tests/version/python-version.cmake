# cmake -DVERSION=V -DPACKAGE=python -P python-version.cmake: the Python package's version
# is the header's. The package sets it in one place, zavurudiv/__init__.py, which
# pyproject.toml reads.
file(READ ${PACKAGE}/zavurudiv/__init__.py init)
if(NOT init MATCHES "\n__version__ = \"([^\"]*)\"")
  message(FATAL_ERROR "no __version__ in ${PACKAGE}/zavurudiv/__init__.py")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "the Python package is ${CMAKE_MATCH_1}, the header ${VERSION}")
endif()
file(READ ${PACKAGE}/pyproject.toml project)
if(NOT project MATCHES "dynamic = \\[\"version\"\\]" OR
   NOT project MATCHES "version = { *attr = \"zavurudiv.__version__\" *}")
  message(FATAL_ERROR "pyproject.toml does not take the version from zavurudiv.__version__")
endif()
message(STATUS "Python package ${CMAKE_MATCH_1}")
