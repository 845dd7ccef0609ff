// The web server's ports in its bootstrap.properties.
#pragma once

#include <cstddef>

// Reads the web server's ports from <web profile>/bootstrap.properties (applyWebPortLine on each
// line); false when the file cannot be read (only a regular file is).
bool readWebPorts(char* sHttp, char* sHttps, std::size_t iSize);

// Applies one line of bootstrap.properties (line end already cut): a line holding
// "wsProfile.http.port" sets sHttp, else one holding "wsProfile.https.port" sets sHttps, to the
// text after its last '=' (cut at iSize - 1 bytes). Other lines, and key lines without '=', change
// nothing.
void applyWebPortLine(char const* sLine, char* sHttp, char* sHttps, std::size_t iSize);
