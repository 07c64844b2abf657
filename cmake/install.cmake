# Where `cmake --install` puts things. The program finds deployment.yml and defaults/ beside its
# own resolved executable, so it lives in a folder of its own, lib/qel-installer, where links lead
# to the files operators edit in the configuration folder (/etc/qel-installer for the prefix
# /usr), and bin/qel-installer links to it.
include(GNUInstallDirs)

set(qel_program_dir "${CMAKE_INSTALL_PREFIX}/lib/${PROJECT_NAME}")
set(qel_config_dir "${CMAKE_INSTALL_FULL_SYSCONFDIR}/${PROJECT_NAME}")

# A symbolic link at link (an absolute path below the prefix) that points to target as given.
function(qel_install_link target link)
  get_filename_component(folder "${link}" DIRECTORY)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${folder}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}${link} -> ${target}\")
    file(CREATE_LINK \"${target}\" \"\$ENV{DESTDIR}${link}\" SYMBOLIC)")
endfunction()

if(TARGET qel-installer)
  install(TARGETS qel-installer RUNTIME DESTINATION "${qel_program_dir}")
  file(RELATIVE_PATH program_from_bin "${CMAKE_INSTALL_FULL_BINDIR}"
       "${qel_program_dir}/qel-installer")
  qel_install_link("${program_from_bin}" "${CMAKE_INSTALL_FULL_BINDIR}/qel-installer")
endif()

# The default deployment holds passwords once an operator fills it in: readable by root alone.
install(FILES "${PROJECT_SOURCE_DIR}/examples/deployment.yml"
        DESTINATION "${qel_config_dir}"
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${default_files} DESTINATION "${qel_config_dir}/defaults")
qel_install_link("${qel_config_dir}/deployment.yml" "${qel_program_dir}/deployment.yml")
qel_install_link("${qel_config_dir}/defaults" "${qel_program_dir}/defaults")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
# Data for programs that read the events file, so not among the documents, which get compressed.
install(FILES "${PROJECT_SOURCE_DIR}/doc/events.schema.json"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}")
install(FILES "${PROJECT_SOURCE_DIR}/completion/qel-installer"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
if(PANDOC)
  install(FILES "${manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
