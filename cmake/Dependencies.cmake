# The system libraries; scripts/packages.txt names their Debian packages.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFmpeg REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(Curl REQUIRED IMPORTED_TARGET libcurl)
# The C++ build of Lua raises its errors as exceptions, which run our destructors.
pkg_check_modules(Lua REQUIRED IMPORTED_TARGET lua5.1-c++)

pkg_check_modules(Va REQUIRED IMPORTED_TARGET libva libva-drm)
pkg_check_modules(Mfx REQUIRED IMPORTED_TARGET libmfx)
# Headers only: NVIDIA's libraries come with its driver and are loaded at run time.
pkg_check_modules(NvCodec REQUIRED IMPORTED_TARGET ffnvcodec)
