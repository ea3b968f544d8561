# oza_copy_source_tree(SOURCE_DIR COPY [LINKS name...]): copies the checkout
# SOURCE_DIR to COPY but for its build/, node_modules/ and .git, then links
# each of LINKS (of those three) in the copy to the checkout's, where it has
# one. For the tests that build or release a second tree.

function(oza_copy_source_tree source copy)
  cmake_parse_arguments(PARSE_ARGV 2 option "" "" LINKS)
  string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" pattern "${source}")
  file(COPY ${source}/ DESTINATION ${copy}
    REGEX "^${pattern}/(build|node_modules|\\.git)$" EXCLUDE)
  foreach(link IN LISTS option_LINKS)
    if(EXISTS ${source}/${link})
      file(CREATE_LINK ${source}/${link} ${copy}/${link} SYMBOLIC)
    endif()
  endforeach()
endfunction()
