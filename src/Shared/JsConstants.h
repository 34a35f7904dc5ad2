/*
 * Ties the number of each page-callable function to its script name, once as constants for code
 * and once as a table to walk. The two lists are written out separately, so a new function needs
 * an entry in both with the same number.
 */
#pragma once
// The functions pages call on window.external: identifier and name, in table order.
#include <array>
#include <cstdint>
#include <string_view>

namespace pagelark::shared {

struct TJsFunction {
    int32_t ID;
    // The view owns nothing; the names in the table below are string literals, which live as long
    // as the program.
    std::u16string_view Name;
};

namespace jsid {
inline constexpr int32_t webFind = 1, webPreview = 2, appPlayWav = 3, appStopWav = 4, appOpenFile = 5, appParamStr = 6,
                         appParamCount = 7, appIsRuntime = 8, appOpenFileWith = 9, appShellExec = 10, appReadFile = 11,
                         appWriteFile = 12, appMinimize = 13, appRestore = 14, appFileExists = 15, appWriteReg = 16,
                         appReadReg = 17, appRemoveReg = 18, appComputerName = 19, appUserName = 20, appCreateDir = 21,
                         appDirExists = 22, appDocsDir = 23, appRemoveFile = 24, appSetZoomLevel = 25,
                         appGetZoomLevel = 26, appFileOpenDialog = 27, appFileSaveDialog = 28, appDirOpenDialog = 29,
                         appExtractFileDir = 30, appExecAndWait = 31, appGetCmdOutput = 32, SayHello = 9999;
}  // namespace jsid

// IDs 1 to 32 sit at index ID - 1, but 9999 sits at index 32, so find an ID by comparing, not by
// indexing. The size must match the rows: a larger one adds blank entries with ID 0 and an empty
// name, a smaller one does not compile.
inline constexpr std::array<TJsFunction, 33> JsFunctions{{
    {1, u"webFind"},           {2, u"webPreview"},         {3, u"appPlayWav"},         {4, u"appStopWav"},
    {5, u"appOpenFile"},       {6, u"appParamStr"},        {7, u"appParamCount"},      {8, u"appIsRuntime"},
    {9, u"appOpenFileWith"},   {10, u"appShellExec"},      {11, u"appReadFile"},       {12, u"appWriteFile"},
    {13, u"appMinimize"},      {14, u"appRestore"},        {15, u"appFileExists"},     {16, u"appWriteReg"},
    {17, u"appReadReg"},       {18, u"appRemoveReg"},      {19, u"appComputerName"},   {20, u"appUserName"},
    {21, u"appCreateDir"},     {22, u"appDirExists"},      {23, u"appDocsDir"},        {24, u"appRemoveFile"},
    {25, u"appSetZoomLevel"},  {26, u"appGetZoomLevel"},   {27, u"appFileOpenDialog"}, {28, u"appFileSaveDialog"},
    {29, u"appDirOpenDialog"}, {30, u"appExtractFileDir"}, {31, u"appExecAndWait"},    {32, u"appGetCmdOutput"},
    {9999, u"SayHello"},
}};

}  // namespace pagelark::shared
