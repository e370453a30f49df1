add_library(tarvolo_export STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/export_table.h
  ${CMAKE_CURRENT_SOURCE_DIR}/spreadsheet_export.cpp
)
target_link_libraries(tarvolo_export PUBLIC tarvolo_shell PkgConfig::XLSX)
