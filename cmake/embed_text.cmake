# Writes a C++ source that holds a text file as a 0-terminated char array:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=kName -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Made from ${INPUT} when building; edit that file.\nextern const char ${NAME}[] = {${bytes}0};\n")
