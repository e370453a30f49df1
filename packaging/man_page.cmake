# Writes the manual page of one program from its --help and --version, so
# that the page and the program never disagree.
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y -DOUTPUT=file.1 -P man_page.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

# roff: a backslash is written \e, and a line that starts with . or ' is
# protected by \& so that it is not taken for a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(TOUPPER "${NAME}" title)
string(REPLACE "-" "\\-" name "${NAME}")

file(WRITE ${OUTPUT} ".TH ${title} 1 \"\" \"Tarvolo ${VERSION}\" \"User Commands\"
.SH NAME
${name} \\- ${SUMMARY}
.SH SYNOPSIS
The options and commands as ${name} \\-\\-help prints them:
.PP
.nf
${help}
.fi
.SH VERSION
Tarvolo ${VERSION}.
.SH SEE ALSO
.BR tarvolo (1),
.BR tarvolo\\-cli (1),
.BR tarvolo\\-sim (1);
the user manual in /usr/share/tarvolo/Document.
")
