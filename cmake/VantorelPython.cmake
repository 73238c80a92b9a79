# Finds what the Python extension needs and sets VANTOREL_BUILD_PYTHON.
#
# The interpreter is Debian's /usr/bin/python3 unless VANTOREL_PYTHON says
# otherwise: the first python3 on PATH may be another installation that
# lacks numpy and pybind11. The module is left out of sanitizer builds, since
# a sanitized extension cannot load into an unsanitized interpreter.
set(VANTOREL_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python interpreter the extension is built and tested for")

set(_vantorel_python_default OFF)
if(VANTOREL_SANITIZE)
  set(VANTOREL_PYTHON_SUMMARY "left out of sanitizer builds")
elseif(NOT EXISTS "${VANTOREL_PYTHON}")
  set(VANTOREL_PYTHON_SUMMARY "no interpreter at ${VANTOREL_PYTHON}")
else()
  set(Python3_EXECUTABLE "${VANTOREL_PYTHON}" CACHE FILEPATH "" FORCE)
  set(PYTHON_EXECUTABLE "${VANTOREL_PYTHON}" CACHE FILEPATH "" FORCE)
  find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python3_FOUND)
    execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import numpy"
                    RESULT_VARIABLE _vantorel_numpy_missing
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT Python3_FOUND)
    set(VANTOREL_PYTHON_SUMMARY "no Python headers for ${VANTOREL_PYTHON}")
  elseif(NOT pybind11_FOUND)
    set(VANTOREL_PYTHON_SUMMARY "pybind11 not found")
  elseif(_vantorel_numpy_missing)
    set(VANTOREL_PYTHON_SUMMARY "numpy missing for ${Python3_EXECUTABLE}")
  else()
    set(_vantorel_python_default ON)
    set(VANTOREL_PYTHON_SUMMARY
        "${Python3_EXECUTABLE} ${Python3_VERSION}, pybind11 ${pybind11_VERSION}")
  endif()
endif()

option(VANTOREL_BUILD_PYTHON "Build the Python extension module"
       ${_vantorel_python_default})
if(VANTOREL_BUILD_PYTHON AND NOT _vantorel_python_default)
  if(VANTOREL_SANITIZE)
    message(STATUS "Python module: ${VANTOREL_PYTHON_SUMMARY}")
    set(VANTOREL_BUILD_PYTHON OFF)
  else()
    message(FATAL_ERROR
            "VANTOREL_BUILD_PYTHON is ON but ${VANTOREL_PYTHON_SUMMARY}")
  endif()
endif()
