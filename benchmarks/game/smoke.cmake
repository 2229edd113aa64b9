# A short run of game_benchmark that must exit 0 and print every row with a figure.
# Invoked by the game_benchmark_smoke target with -DBENCHMARK=<program> -DWITH_XVFB=<script>.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json
          ${WITH_XVFB} ${BENCHMARK} --seconds=1.5 --warmup=0 --idle=1 --play=1.5 --presses=4
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
string(FIND "${output}" "## Game benchmark" report)
if(report LESS 0)
  set(report 0)
endif()
string(SUBSTRING "${output}" ${report} -1 report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "game_benchmark exited with ${status}:\n${report}\n${errors}")
endif()
set(number "[0-9]+(\\.[0-9]+)?")
foreach(row
    "Frames per second \\| ${number} \\| ${number} \\| ${number} \\|"
    "Frames per second, worst second \\| ${number} \\| ${number} \\| ${number} \\|"
    "Frame time, median \\(ms\\) \\| ${number} \\| ${number} \\| ${number} \\|"
    "- Game screen: [0-9]"
    "Page faults of the process \\| ${number} \\| ${number} \\| ${number} \\|"
    "Presentation \\(ms\\) \\| ${number} \\| ${number} \\| ${number} \\|"
    "Triangles in a frame after the window"
    "main\\(\\) to the first presented frame \\| ${number} \\|"
    "Key press to the first presented frame that shows it \\(ms\\) \\| ${number} \\|"
    "Process start to the first presented frame \\(10 ms ticks\\) \\| ${number} \\|"
    "Peak resident memory, whole run: VmHWM / ru_maxrss \\(MiB\\) \\| ${number} / ${number} \\|"
    "\\| physics \\|" "\\| mesh \\|" "\\| ui-system \\|" "\\| audio \\|" "\\*\\*all systems\\*\\*"
    "Scene update" "Begin frame" "Shadow pass recording" "Geometry pass recording" "End frame")
  if(NOT report MATCHES "${row}")
    message(FATAL_ERROR "game_benchmark printed no row matching '${row}':\n${report}")
  endif()
endforeach()
if(report MATCHES "n/a")
  message(FATAL_ERROR "game_benchmark left a figure out:\n${report}")
endif()
message(STATUS "game_benchmark smoke run: every row printed")
