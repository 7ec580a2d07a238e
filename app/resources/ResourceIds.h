// Ids of the updater's resources and of the update dialog's controls, shared by the resource
// script and the code. Plain #defines, so that the resource compiler reads them too.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDI_UPDATER 128
#define IDC_PROGRESS_BAR 1003
#define IDC_INFO_LINE 1009
#define IDC_OK_BUTTON 1010
