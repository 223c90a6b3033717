# Every C and C++ source and header of a folder is named in a list of its
# CMakeLists.txt, so that no file is built, or left out, by accident.
#
# kvrscan_listed_sources(FILES <names> [FOLDER <folder>] [LISTED_IN <where>])
#   FILES      every .c, .cpp and .h of the folder, relative to it; a name in
#              a subfolder (posix/Thread.cpp) makes that subfolder checked too
#   FOLDER     the folder (default the current source folder)
#   LISTED_IN  where the lists are, for the message (default the calling file)
# Configuring stops, naming the file, when a listed file does not exist or a
# file of the folder is in no list. The folder is looked at again at every
# build, so a file added later stops the next build the same way.

function(kvrscan_listed_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "FOLDER;LISTED_IN" "FILES")
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  if(arg_FOLDER)
    get_filename_component(folder ${arg_FOLDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT arg_LISTED_IN)
    file(RELATIVE_PATH arg_LISTED_IN ${root} ${CMAKE_CURRENT_LIST_FILE})
  endif()
  file(RELATIVE_PATH shown ${root} ${folder})

  set(subfolders .)
  foreach(name IN LISTS arg_FILES)
    if(NOT EXISTS ${folder}/${name})
      message(FATAL_ERROR "${shown}/${name} is listed in ${arg_LISTED_IN} but does not exist")
    endif()
    get_filename_component(subfolder ${name} DIRECTORY)
    if(subfolder)
      list(APPEND subfolders ${subfolder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES subfolders)
  foreach(subfolder IN LISTS subfolders)
    set(here ${folder}/${subfolder})
    file(GLOB present RELATIVE ${folder} CONFIGURE_DEPENDS
         ${here}/*.c ${here}/*.cpp ${here}/*.h)
    foreach(name IN LISTS present)
      string(REGEX REPLACE "^\\./" "" name ${name})
      if(NOT name IN_LIST arg_FILES)
        message(FATAL_ERROR "${shown}/${name} is in no list of ${arg_LISTED_IN}: add it there")
      endif()
    endforeach()
  endforeach()
endfunction()
