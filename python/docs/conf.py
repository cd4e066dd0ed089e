"""Sphinx configuration of the package's API reference, made from its docstrings
(CMake target python-docs; the CTest entry python_api_docs builds it with warnings as
errors)."""

import os
import sys

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..")))

import zavurudiv  # noqa: E402  (after the path)

project = "zavurudiv for Python"
author = "zavurudiv contributors"
copyright = "zavurudiv contributors, MIT licensed"
release = version = zavurudiv.__version__

extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon"]
# Google-style sections (Raises:) only.
napoleon_numpy_docstring = False
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_default_options = {"members": True, "show-inheritance": True}
# The standard library's types are not in this reference.
nitpick_ignore_regex = [("py:class", r"(os|ctypes|typing|collections\.abc|enum|threading)\..*"),
                        ("py:class", r"(int|str|bytes|bytearray|memoryview|float|bool|object|type)"),
                        ("py:class", r"(Any|Optional|Union|Callable|Sequence|List|Tuple|Iterator)"),
                        ("py:class", r"zavurudiv\.(BytesLike|ImageArgument|ProgressCallback|AllProgressCallback)")]
html_theme = "alabaster"
html_show_sourcelink = False
html_copy_source = False
exclude_patterns = ["_build"]
