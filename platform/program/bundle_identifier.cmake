# tarsel_bundle_identifier(target identifier): fixes a program's bundle
# identifier at build time (platform::MainBundleIdentifier reads it, and
# isCalledFromRasterFiler looks for "raster" in it).
function(tarsel_bundle_identifier target identifier)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/bundle_identifier.cpp)
  target_compile_definitions(${target} PRIVATE TARSEL_BUNDLE_IDENTIFIER="${identifier}")
endfunction()

# The same for a program that a later part of the folder may define: applied
# at the end of the folder when the target exists by then.
function(tarsel_bundle_identifier_when_defined target identifier)
  if(TARGET ${target})
    tarsel_bundle_identifier(${target} ${identifier})
  endif()
endfunction()
