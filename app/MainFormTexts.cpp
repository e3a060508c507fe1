#include "app/MainFormTexts.h"

// Text numbers by designer name; several controls may share one number.

namespace {

const LangNamedText Hints[] = {
    {1, "SpeedButton2"}, // Add DATs
    {2, "SpeedButton11"}, // Open Pelagor database
    {3, "SpeedButton13"}, // Create new Pelagor database
    {26, "SpeedButton1"}, // Show complete profiles
    {26, "SpeedButton18"}, // Show complete profiles
    {27, "SpeedButton3"}, // Show incomplete profiles
    {27, "SpeedButton19"}, // Show incomplete profiles
    {28, "SpeedButton4"}, // Show empty profiles
    {28, "SpeedButton20"}, // Show empty profiles
    {29, "SpeedButton5"}, // Show non scanned profiles
    {29, "SpeedButton21"}, // Show non scanned profiles
    {42, "SpeedButton46"}, // Properties
    {106, "SpeedButton27"}, // Add DAT from MAME based EXE
    {110, "SpeedButton6"}, // Scan
    {113, "SpeedButton28"}, // Rebuild
    {116, "SpeedButton12"}, // Close current tab
    {116, "SpeedButton52"}, // Close current tab
    {117, "SpeedButton59"}, // Close all tabs
    {118, "SpeedButton7"}, // Generate report
    {118, "SpeedButton29"}, // Generate report
    {120, "SpeedButton65"}, // Directories
    {144, "SpeedButton42"}, // Force MD5 (Slow)
    {145, "SpeedButton43"}, // Force SHA-1 (Slow)
    {156, "SpeedButton30"}, // Batch scan all loaded profiles
    {163, "SpeedButton32"}, // Select directory
    {165, "SpeedButton31"}, // Batch rebuild all loaded profiles
    {240, "SpeedButton34"}, // Offlinelist updater
    {241, "SpeedButton33"}, // Show images
    {258, "SpeedButton35"}, // Search in down direction
    {258, "SpeedButton38"}, // Search in down direction
    {258, "SpeedButton62"}, // Search in down direction
    {258, "SpeedButton48"}, // Search in down direction
    {259, "SpeedButton37"}, // Search in up direction
    {259, "SpeedButton36"}, // Search in up direction
    {259, "SpeedButton64"}, // Search in up direction
    {259, "SpeedButton47"}, // Search in up direction
    {277, "SpeedButton39"}, // Configure emulators
    {329, "SpeedButton41"}, // Create batch fixDATs all loaded profiles
    {335, "SpeedButton45"}, // Hash from folder
    {342, "SpeedButton49"}, // Check inside compressed files
    {348, "SpeedButton44"}, // Create XML DAT file
    {387, "SpeedButton50"}, // Clear builder list
    {389, "SpeedButton51"}, // Send to builder
    {444, "SpeedButton10"}, // Close tabs
    {453, "SpeedButton58"}, // Search on Google
    {454, "SpeedButton60"}, // New tab
    {455, "SpeedButton61"}, // Print
    {464, "SpeedButton63"}, // Selection options
    {493, "SpeedButton66"}, // Favorites
    {536, "SpeedButton67"}, // Offlinelist filters
    {551, "SpeedButton71"}, // Set to default zoom
};

const LangNamedText MenuCaptions[] = {
    {1, "adddats1"}, // Add DATs
    {11, "Description1"}, // Description
    {31, "Addsection1"}, // Add
    {32, "Editsection1"}, // Edit
    {33, "Deletesection1"}, // Delete
    {33, "Delete1"}, // Delete
    {34, "Expandall1"}, // Expand all
    {34, "Expandall2"}, // Expand all
    {35, "Collapseall1"}, // Collapse all
    {35, "Collapseall2"}, // Collapse all
    {38, "Loadselectedprofiles1"}, // Load selected profiles
    {39, "Batchrunselectedprofiles1"}, // Batch scan selected profiles
    {40, "Selectall1"}, // Select all
    {40, "Selectall2"}, // Select all
    {40, "Selectall3"}, // Select all
    {40, "selectall4"}, // Select all
    {40, "Selectall5"}, // Select all
    {40, "Selectall6"}, // Select all
    {41, "Invertselection1"}, // Invert selection
    {41, "Invertselection2"}, // Invert selection
    {41, "Invertselection3"}, // Invert selection
    {41, "Invertselection4"}, // Invert selection
    {42, "Properties1"}, // Properties
    {42, "Properties2"}, // Properties
    {43, "Stayontop1"}, // Stay on top
    {44, "Staynormal1"}, // Normal focus
    {45, "Applicationpriority1"}, // Application priority
    {46, "High1"}, // High
    {47, "Normal1"}, // Normal
    {48, "Low1"}, // Low
    {101, "Directory1"}, // Folder
    {101, "Directory2"}, // Folder
    {101, "Directory3"}, // Folder
    {101, "Filename1"}, // Folder
    {116, "Close1"}, // Close current tab
    {137, "Options1"}, // Options
    {139, "setbackupfolder1"}, // Backup folder
    {143, "Stop1"}, // Stop
    {144, "Setmd51"}, // Force MD5 (Slow)
    {145, "Setsha11"}, // Force SHA-1 (Slow)
    {146, "Settz1"}, // TorrentZip after done
    {366, "Sett7z1"}, // Torrent7z after done
    {151, "Filename2"}, // Filename
    {152, "Hide1"}, // Exit
    {153, "CRC321"}, // CRC32
    {154, "MD51"}, // MD5
    {155, "SHA11"}, // SHA-1
    {160, "Romspath1"}, // ROMs path
    {161, "Samplespath1"}, // Samples path
    {162, "Chdspath1"}, // CHDs path
    {164, "Rebuildall1"}, // Batch rebuild selected profiles
    {190, "Activaterecursive1"}, // Display subfolders recursively
    {277, "Configureemu1"}, // Configure emulators
    {280, "Next1"}, // Next
    {281, "Prior1"}, // Previous
    {287, "Setemulator1"}, // Run emulator
    {314, "Community1"}, // Community
    {314, "Community2"}, // Community
    {343, "Checkselected1"}, // Check selected
    {344, "Uncheckselected1"}, // Uncheck selected
    {379, "Jumptoprofiledirectory1"}, // Jump to selected profile directory
    {379, "jumptodir1"}, // Jump to selected profile directory
    {389, "Sendtogenerator1"}, // Send to builder
    {390, "Gotofirst1"}, // Send tab to first position
    {391, "Gotolast1"}, // Send tab to last position
    {394, "Dirmaker1"}, // Directories maker / Linker
    {452, "Refresh1"}, // Refresh
    {454, "Newtab1"}, // New tab
    {455, "Print1"}, // Print
    {458, "Copy1"}, // Copy
    {458, "Copy2"}, // Copy
    {459, "Cut1"}, // Cut
    {459, "Cut2"}, // Cut
    {460, "Paste1"}, // Paste
    {460, "Paste2"}, // Paste
    {461, "Openinanewtab1"}, // Open link in a new tab
    {463, "Smartsearchingoogle1"}, // Smart search on Google
    {463, "SmartsearchinGoogle2"}, // Smart search on Google
    {465, "Setfilters1"}, // Set filters for Offlinelist profile
    {482, "Goto1"}, // Go to
    {483, "Extractto1"}, // Extract selected files to ...
    {483, "Extractto2"}, // Extract selected files to ...
    {484, "Makedirectoriesbycompressedfile1"}, // Extract files to subfolders
    {485, "Desktop1"}, // Desktop
    {485, "Desktop2"}, // Desktop
    {485, "Desktop3"}, // Desktop
    {508, "friendfix1"}, // Create batch fixDATs for selected profiles
    {510, "Shareselected1"}, // Share selection
    {510, "share1"}, // Share selection
    {511, "Unshareselected1"}, // Unshare selection
    {511, "unshare1"}, // Unshare selection
    {522, "Sendmissingtorequestlist1"}, // Send missing to requests
    {522, "Sendtorequests1"}, // Send missing to requests
    {522, "Sendmissingtorequest1"}, // Send missing to requests
    {522, "sendtorequest1"}, // Send missing to requests
    {537, "Applyfilters1"}, // Apply last created filter
    {538, "Removefilters1"}, // Remove current filters
    {560, "activate1"}, // Activate
    {560, "activate2"}, // Activate
    {560, "activate3"}, // Activate
    {560, "activate4"}, // Activate
    {561, "deactivate1"}, // Deactivate
    {561, "deactivate2"}, // Deactivate
    {561, "deactivate3"}, // Deactivate
    {561, "deactivate4"}, // Deactivate
    {589, "createxmldat1"}, // Create batch XML DATs for selected profiles
    {624, "Copyto1"}, // Copy selected files to ...
    {627, "Copytoclipboard1"}, // Copy to clipboard
    {627, "copytoclipboard2"}, // Copy to clipboard
    {627, "copytoclipboard3"}, // Copy to clipboard
    {627, "copytoclipboard4"}, // Copy to clipboard
};

// Pages of the main page control: profiles, scanner, builder, navigator, updater, statistics,
// community, settings, help.
const int PageTexts[] = {4, 5, 7, 449, 6, 8, 314, 9, 250};

// Description, version, have sets, have ROMs, file mode, shared, added, last scan, name, path.
const int ProfileListColumns[] = {11, 12, 13, 14, 276, 512, 20, 21, 22, 219};

// File name, size, CRC32, MD5, SHA-1, description, path.
const int BuilderListColumns[] = {151, 233, 153, 154, 155, 11, 219};

// The builder's search-field box: file name, CRC32, MD5, SHA-1, description, path.
const int BuilderSearchFields[] = {151, 153, 154, 155, 11, 219};

// Buttons whose caption is a text: the browser page's previous, next, stop, go and refresh
// buttons, and the profile-tab template's profiles button.
const LangNamedText ButtonCaptions[] = {
    {281, "SpeedButton56"}, // Previous
    {280, "SpeedButton57"}, // Next
    {143, "SpeedButton54"}, // Stop
    {451, "SpeedButton53"}, // Go
    {452, "SpeedButton55"}, // Refresh
    {4, "SpeedButton17"},   // Profiles
};

} // namespace

std::span<const LangNamedText> MainFormHints()
{
    return Hints;
}

std::span<const LangNamedText> MainFormMenuCaptions()
{
    return MenuCaptions;
}

std::span<const LangNamedText> MainFormButtonCaptions()
{
    return ButtonCaptions;
}

std::span<const int> MainFormPageTexts()
{
    return PageTexts;
}

std::span<const int> ProfileListColumnTexts()
{
    return ProfileListColumns;
}

std::span<const int> BuilderListColumnTexts()
{
    return BuilderListColumns;
}

std::span<const int> BuilderSearchFieldTexts()
{
    return BuilderSearchFields;
}
