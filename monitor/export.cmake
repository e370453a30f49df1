# The workbook description and its two file formats: pure writers, no widgets.
add_library(tarvolo_workbook STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/export_table.h
  ${CMAKE_CURRENT_SOURCE_DIR}/workbook.h
  ${CMAKE_CURRENT_SOURCE_DIR}/workbook.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xls_compound_file.h
  ${CMAKE_CURRENT_SOURCE_DIR}/xls_compound_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xls_writer.h
  ${CMAKE_CURRENT_SOURCE_DIR}/xls_writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlsx_writer.h
  ${CMAKE_CURRENT_SOURCE_DIR}/xlsx_writer.cpp
)
target_link_libraries(tarvolo_workbook PUBLIC Qt5::Core PkgConfig::XLSX)

# The Export button's flow: file dialog, writing, the closing question.
add_library(tarvolo_export STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/spreadsheet_export.cpp
)
target_link_libraries(tarvolo_export PUBLIC tarvolo_workbook tarvolo_shell tarvolo_save_file)
