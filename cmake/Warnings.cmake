# SPDX-License-Identifier: GPL-3.0-or-later
function(wattline_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
        -Wimplicit-fallthrough)
    if(WATTLINE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
