# Read by the OpenXR loader's own build (tools/build-loader.sh windows) at the end of its project():
# the DLL takes the name that the loader has on Windows, openxr_loader.dll, in place of MinGW's
# libopenxr_loader.dll, so that an application built against it also runs with the official DLL.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
