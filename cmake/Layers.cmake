# Each library of src/ makes only its own folder's headers reachable ("jww/document.h" for the
# headers of src/jww), to itself and to whatever links it: a layer that includes another layer's
# headers must link that layer. The folder is reached through a link in the build tree, so that
# no other folder of src/ is on any include path. scripts/check-layers checks the direction.
function(qs_layer_headers target folder)
  string(REPLACE "/" "_" key ${folder})
  set(root ${PROJECT_BINARY_DIR}/include/${key})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# A library of its own that lives in another layer's folder (text/utf8.* below the platform
# layer): only its own headers are reachable through it, each through a link of its own, so that
# what links it reaches nothing else of that folder.
function(qs_own_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${ARGN})
    set(link ${root}/${folder}/${header})
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
