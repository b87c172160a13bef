# fuzz_template: the report template reader over damaged and hostile files (XML, numbers, pictures).
# Seeds: fuzz/corpus/fuzz_template/ (a template of every object kind, the built-in page). The page layout
# asks the CJK font unit for the family a report prints in; that unit needs Qt Widgets.
add_executable(fuzz_template
  ${CMAKE_SOURCE_DIR}/fuzz/template_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/print/report_template.cpp
  ${CMAKE_SOURCE_DIR}/print/report_model.cpp
  ${CMAKE_SOURCE_DIR}/platform/cjk_font.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_read.cpp)
target_include_directories(fuzz_template PRIVATE ${CMAKE_SOURCE_DIR}/print ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(fuzz_template PRIVATE Qt6::Widgets)
orvex_fuzz_main(fuzz_template)
set_target_properties(fuzz_template PROPERTIES AUTOMOC OFF)
