// Links made by tests of link handling: symbolic links to files and folders, hard links.
// Halves: unix/TestLinks.cpp (symlink, link), win/TestLinks.cpp (CreateSymbolicLinkW and
// CreateHardLinkW; under Wine, whose CreateSymbolicLinkW makes nothing, a Unix link made with the
// Linux side's ln, which Wine shows as a link only when it leads to a folder).
#pragma once

#include <string>

namespace vk::testsys {

// Creates Link leading to Target (an existing file or folder); true when it was made.
bool MakeSymbolicLink(const std::string& Target, const std::string& Link);
// Creates Link as a second name of the existing file Target; true when it was made.
bool MakeHardLink(const std::string& Target, const std::string& Link);
// RemoveTempFolder for a folder that holds links of MakeSymbolicLink: under Wine by the Linux side,
// as Wine deletes what a Unix link leads to instead of the link.
void RemoveTempFolderWithLinks(const std::string& Folder);

}  // namespace vk::testsys
