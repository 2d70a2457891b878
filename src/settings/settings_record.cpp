/*
 * Keeps one table of the 199 settings fields, in the order they lie in the settings file, pairing
 * each field's number and name with its kind, a length value, the group whose defaults it belongs
 * to and a pointer to its member of Settings. Every function here works from that table.
 * SettingsFields hands it out whole, and FindField looks a field up by name. ApplyEditedFields
 * merges an edited copy of the record into the live one, field by field. The Set...Defaults
 * functions and SetConstructionValues all go through ApplyGroup, which copies the values of a
 * freshly constructed Settings into the fields of one group only, and CutToLimit trims text to a
 * given length.
 */
#include "settings/settings_record.h"

#include <algorithm>

namespace vigilaro {

namespace {

// Entry i holds field number i + 1, and the entries follow the order of the file, so code that
// walks the array reads and writes the file field by field. Putting a new entry anywhere but after
// 199 shifts every later field to a new place in the file. The members differ in type (flags, 16-
// and 32-bit integers, floats, strings, a 44-byte block), so each entry carries its member pointer
// in a variant that callers open with std::visit. The fourth value is 0 except on some String and
// Password fields, where it is 99 or 199.
const FieldInfo kFields[kFieldCount] = {
    {1, "avi_numbered", FieldKind::Flag, 0, DefaultGroup::Startup, &Settings::avi_numbered},
    {2, "pic_numbered", FieldKind::Flag, 0, DefaultGroup::Startup, &Settings::pic_numbered},
    {3, "start_systray_icon", FieldKind::Flag, 0, DefaultGroup::Startup,
     &Settings::start_systray_icon},
    {4, "start_transfer", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::start_transfer},
    {5, "start_fullscreen", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::start_fullscreen},
    {6, "start_detector", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::start_detector},
    {7, "start_last_position", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::start_last_position},
    {8, "start_hidden", FieldKind::Flag, 0, DefaultGroup::Construction, &Settings::start_hidden},
    {9, "start_hide_dummy", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::start_hide_dummy},
    {10, "view_video_running", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::view_video_running},
    {11, "view_preview_shown", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::view_preview_shown},
    {12, "avi_audio", FieldKind::Flag, 0, DefaultGroup::Startup, &Settings::avi_audio},
    {13, "avi_fps", FieldKind::Int32, 0, DefaultGroup::Startup, &Settings::avi_fps},
    {14, "avi_ipcam_duplicate", FieldKind::Int32, 0, DefaultGroup::Startup,
     &Settings::avi_ipcam_duplicate},
    {15, "avi_codec_options", FieldKind::Block44, 0, DefaultGroup::Startup,
     &Settings::avi_codec_options},
    {16, "avi_codec_chosen", FieldKind::Flag, 0, DefaultGroup::Startup,
     &Settings::avi_codec_chosen},
    {17, "cam_driver_name", FieldKind::String, 0, DefaultGroup::Startup,
     &Settings::cam_driver_name},
    {18, "view_fps", FieldKind::Int16, 0, DefaultGroup::Startup, &Settings::view_fps},
    {19, "avi_file_name", FieldKind::String, 0, DefaultGroup::Startup, &Settings::avi_file_name},
    {20, "pic_file_name", FieldKind::String, 0, DefaultGroup::Startup, &Settings::pic_file_name},
    {21, "md_window_always", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_window_always},
    {22, "md_window_only", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_window_only},
    {23, "md_window_12h", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_window_12h},
    {24, "md_window_24h", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_window_24h},
    {25, "md_window_from_pm", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_window_from_pm},
    {26, "md_window_from_am", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_window_from_am},
    {27, "md_window_to_pm", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_window_to_pm},
    {28, "md_window_to_am", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_window_to_am},
    {29, "md_window_from_hour", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window_from_hour},
    {30, "md_window_from_minute", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window_from_minute},
    {31, "md_window_to_hour", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window_to_hour},
    {32, "md_window_to_minute", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window_to_minute},
    {33, "md_window2", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_window2},
    {34, "md_window2_from_hour", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window2_from_hour},
    {35, "md_window2_from_minute", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window2_from_minute},
    {36, "md_window2_to_hour", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window2_to_hour},
    {37, "md_window2_to_minute", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_window2_to_minute},
    {38, "md_ftp_pic_file", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::md_ftp_pic_file},
    {39, "md_mail_pic_file", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::md_mail_pic_file},
    {40, "md_mail_avi_file", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::md_mail_avi_file},
    {41, "md_confirm_count", FieldKind::Int16, 0, DefaultGroup::Detector,
     &Settings::md_confirm_count},
    {42, "md_until_first", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_until_first},
    {43, "md_every", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_every},
    {44, "md_interval_s", FieldKind::Float32, 0, DefaultGroup::Detector, &Settings::md_interval_s},
    {45, "md_often", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_often},
    {46, "md_act_avi", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_avi},
    {47, "md_avi_overwrite", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_avi_overwrite},
    {48, "md_avi_numbered", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_avi_numbered},
    {49, "md_avi_length_s", FieldKind::Int16, 0, DefaultGroup::Detector,
     &Settings::md_avi_length_s},
    {50, "md_avi_file", FieldKind::String, 199, DefaultGroup::Detector, &Settings::md_avi_file},
    {51, "md_act_pic", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_pic},
    {52, "md_pic_overwrite", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_pic_overwrite},
    {53, "md_pic_numbered", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_pic_numbered},
    {54, "md_pic_file", FieldKind::String, 199, DefaultGroup::Detector, &Settings::md_pic_file},
    {55, "md_act_window_front", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_act_window_front},
    {56, "md_act_sound", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_sound},
    {57, "md_sound_loop", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_sound_loop},
    {58, "md_sound_file", FieldKind::String, 199, DefaultGroup::Detector, &Settings::md_sound_file},
    {59, "md_act_exec", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_exec},
    {60, "md_exec_once", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_exec_once},
    {61, "md_exec_each", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_exec_each},
    {62, "md_exec_file", FieldKind::String, 199, DefaultGroup::Detector, &Settings::md_exec_file},
    {63, "md_act_protocol", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_protocol},
    {64, "md_protocol_file", FieldKind::String, 199, DefaultGroup::Detector,
     &Settings::md_protocol_file},
    {65, "md_ref_start", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_ref_start},
    {66, "md_ref_previous", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_ref_previous},
    {67, "md_ref_nodetect", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_ref_nodetect},
    {68, "md_threshold_pct", FieldKind::Float32, 0, DefaultGroup::Detector,
     &Settings::md_threshold_pct},
    {69, "md_pixel_diff", FieldKind::Int16, 0, DefaultGroup::Detector, &Settings::md_pixel_diff},
    {70, "md_pic_max_on", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_pic_max_on},
    {71, "md_pic_max", FieldKind::Int32, 0, DefaultGroup::Detector, &Settings::md_pic_max},
    {72, "md_avi_max_on", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_avi_max_on},
    {73, "md_avi_max", FieldKind::Int32, 0, DefaultGroup::Detector, &Settings::md_avi_max},
    {74, "md_start_wait", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_start_wait},
    {75, "md_start_wait_s", FieldKind::Int32, 0, DefaultGroup::Detector,
     &Settings::md_start_wait_s},
    {76, "md_pause", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_pause},
    {77, "md_pause_s", FieldKind::Int32, 0, DefaultGroup::Detector, &Settings::md_pause_s},
    {78, "md_reset_numbers", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_reset_numbers},
    {79, "md_counter_1", FieldKind::Int32, 0, DefaultGroup::Startup, &Settings::md_counter_1},
    {80, "md_counter_2", FieldKind::Int32, 0, DefaultGroup::Startup, &Settings::md_counter_2},
    {81, "md_act_ftp", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_ftp},
    {82, "md_ftp_take_pic", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_ftp_take_pic},
    {83, "md_act_mail", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_act_mail},
    {84, "md_mail_take_pic", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_mail_take_pic},
    {85, "md_mail_avi", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::md_mail_avi},
    {86, "md_mail_avi_s", FieldKind::Int32, 0, DefaultGroup::Detector, &Settings::md_mail_avi_s},
    {87, "tr_delete_after_send", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_delete_after_send},
    {88, "tr_hide_status_window", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_hide_status_window},
    {89, "tr_switch_at_exit", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::tr_switch_at_exit},
    {90, "dial_attempts", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::dial_attempts},
    {91, "dial_pause_s", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::dial_pause_s},
    {92, "dial_reserved", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::dial_reserved},
    {93, "ftp_take_pic", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ftp_take_pic},
    {94, "dial_password", FieldKind::Password, 99, DefaultGroup::Transfer,
     &Settings::dial_password},
    {95, "dial_phone", FieldKind::String, 99, DefaultGroup::Transfer, &Settings::dial_phone},
    {96, "dial_user", FieldKind::String, 99, DefaultGroup::Transfer, &Settings::dial_user},
    {97, "dial_before_send", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::dial_before_send},
    {98, "ftp_interval_s", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::ftp_interval_s},
    {99, "ftp_every", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ftp_every},
    {100, "md_act_ftp_at_start", FieldKind::Flag, 0, DefaultGroup::Startup,
     &Settings::md_act_ftp_at_start},
    {101, "ftp_dir", FieldKind::String, 99, DefaultGroup::Transfer, &Settings::ftp_dir},
    {102, "ftp_password", FieldKind::Password, 99, DefaultGroup::Transfer, &Settings::ftp_password},
    {103, "ftp_host", FieldKind::String, 99, DefaultGroup::Transfer, &Settings::ftp_host},
    {104, "ftp_user", FieldKind::String, 99, DefaultGroup::Transfer, &Settings::ftp_user},
    {105, "ftp_port", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::ftp_port},
    {106, "ftp_passive", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ftp_passive},
    {107, "pic_convert_gif", FieldKind::Flag, 0, DefaultGroup::Picture, &Settings::pic_convert_gif},
    {108, "pic_convert_jpg", FieldKind::Flag, 0, DefaultGroup::Picture, &Settings::pic_convert_jpg},
    {109, "pic_remove_bmp", FieldKind::Flag, 0, DefaultGroup::Picture, &Settings::pic_remove_bmp},
    {110, "pic_jpg_quality", FieldKind::Int16, 0, DefaultGroup::Picture,
     &Settings::pic_jpg_quality},
    {111, "pic_text_color", FieldKind::Int32, 0, DefaultGroup::Picture, &Settings::pic_text_color},
    {112, "pic_back_color", FieldKind::Int32, 0, DefaultGroup::Picture, &Settings::pic_back_color},
    {113, "pic_date", FieldKind::Flag, 0, DefaultGroup::Picture, &Settings::pic_date},
    {114, "pic_time", FieldKind::Flag, 0, DefaultGroup::Picture, &Settings::pic_time},
    {115, "pic_text", FieldKind::Flag, 0, DefaultGroup::Picture, &Settings::pic_text},
    {116, "pic_text_string", FieldKind::String, 99, DefaultGroup::Picture,
     &Settings::pic_text_string},
    {117, "pic_date_format", FieldKind::Int16, 0, DefaultGroup::Picture,
     &Settings::pic_date_format},
    {118, "pic_date_pos", FieldKind::Int16, 0, DefaultGroup::Picture, &Settings::pic_date_pos},
    {119, "pic_time_format", FieldKind::Int16, 0, DefaultGroup::Picture,
     &Settings::pic_time_format},
    {120, "pic_time_pos", FieldKind::Int16, 0, DefaultGroup::Picture, &Settings::pic_time_pos},
    {121, "pic_text_pos", FieldKind::Int16, 0, DefaultGroup::Picture, &Settings::pic_text_pos},
    {122, "pic_back_transparent", FieldKind::Flag, 0, DefaultGroup::Picture,
     &Settings::pic_back_transparent},
    {123, "ppm_dial_before_send", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::ppm_dial_before_send},
    {124, "ppm_reserved", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ppm_reserved},
    {125, "ppm_every", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ppm_every},
    {126, "ppm_continuous", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ppm_continuous},
    {127, "ppm_interval_s", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::ppm_interval_s},
    {128, "ppm_pic_file", FieldKind::String, 99, DefaultGroup::Transfer, &Settings::ppm_pic_file},
    {129, "ppm_stop_after", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ppm_stop_after},
    {130, "ppm_restart_after", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::ppm_restart_after},
    {131, "ppm_stop_s", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::ppm_stop_s},
    {132, "ppm_restart_s", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::ppm_restart_s},
    {133, "ppm_send_gif", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ppm_send_gif},
    {134, "ppm_send_jpg", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::ppm_send_jpg},
    {135, "view_preview_on_top", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::view_preview_on_top},
    {136, "view_preview_x", FieldKind::Int32, 0, DefaultGroup::Startup, &Settings::view_preview_x},
    {137, "view_preview_y", FieldKind::Int32, 0, DefaultGroup::Startup, &Settings::view_preview_y},
    {138, "view_main_hidden", FieldKind::Flag, 0, DefaultGroup::Startup,
     &Settings::view_main_hidden},
    {139, "view_preview_caption", FieldKind::Flag, 0, DefaultGroup::Construction,
     &Settings::view_preview_caption},
    {140, "md_running_at_exit", FieldKind::Flag, 0, DefaultGroup::None,
     &Settings::md_running_at_exit},
    {141, "ftp_pic_file", FieldKind::String, 0, DefaultGroup::Transfer, &Settings::ftp_pic_file},
    {142, "mail_pic_file", FieldKind::String, 0, DefaultGroup::Transfer, &Settings::mail_pic_file},
    {143, "mail_avi_file", FieldKind::String, 0, DefaultGroup::Transfer, &Settings::mail_avi_file},
    {144, "mail_take_pic", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::mail_take_pic},
    {145, "md_act_mail_at_start", FieldKind::Flag, 0, DefaultGroup::Startup,
     &Settings::md_act_mail_at_start},
    {146, "mail_every", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::mail_every},
    {147, "mail_interval_s", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::mail_interval_s},
    {148, "mail_from_address", FieldKind::String, 0, DefaultGroup::Transfer,
     &Settings::mail_from_address},
    {149, "mail_avi", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::mail_avi},
    {150, "mail_avi_s", FieldKind::Int32, 0, DefaultGroup::Transfer, &Settings::mail_avi_s},
    {151, "mail_subject", FieldKind::String, 0, DefaultGroup::Transfer, &Settings::mail_subject},
    {152, "mail_body", FieldKind::String, 0, DefaultGroup::Transfer, &Settings::mail_body},
    {153, "mail_smtp_server", FieldKind::String, 0, DefaultGroup::Transfer,
     &Settings::mail_smtp_server},
    {154, "mail_from_name", FieldKind::String, 0, DefaultGroup::Transfer,
     &Settings::mail_from_name},
    {155, "mail_auth", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::mail_auth},
    {156, "mail_user", FieldKind::String, 0, DefaultGroup::Transfer, &Settings::mail_user},
    {157, "mail_password", FieldKind::Password, 0, DefaultGroup::Transfer,
     &Settings::mail_password},
    {158, "tr_window_always", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_window_always},
    {159, "tr_window_only", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::tr_window_only},
    {160, "tr_window_12h", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::tr_window_12h},
    {161, "tr_window_24h", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::tr_window_24h},
    {162, "tr_window_from_pm", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_window_from_pm},
    {163, "tr_window_from_am", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_window_from_am},
    {164, "tr_window_to_pm", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_window_to_pm},
    {165, "tr_window_to_am", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_window_to_am},
    {166, "tr_window_from_hour", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window_from_hour},
    {167, "tr_window_from_minute", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window_from_minute},
    {168, "tr_window_to_hour", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window_to_hour},
    {169, "tr_window_to_minute", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window_to_minute},
    {170, "tr_window2", FieldKind::Flag, 0, DefaultGroup::Transfer, &Settings::tr_window2},
    {171, "tr_window2_from_hour", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window2_from_hour},
    {172, "tr_window2_from_minute", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window2_from_minute},
    {173, "tr_window2_to_hour", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window2_to_hour},
    {174, "tr_window2_to_minute", FieldKind::Int32, 0, DefaultGroup::Transfer,
     &Settings::tr_window2_to_minute},
    {175, "ftp_folder_on", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::ftp_folder_on},
    {176, "ftp_folder", FieldKind::String, 0, DefaultGroup::Detector, &Settings::ftp_folder},
    {177, "mail_folder_on", FieldKind::Flag, 0, DefaultGroup::Detector, &Settings::mail_folder_on},
    {178, "mail_folder", FieldKind::String, 0, DefaultGroup::Detector, &Settings::mail_folder},
    {179, "md_ftp_folder_on", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_ftp_folder_on},
    {180, "md_ftp_folder", FieldKind::String, 0, DefaultGroup::Detector, &Settings::md_ftp_folder},
    {181, "md_mail_folder_on", FieldKind::Flag, 0, DefaultGroup::Detector,
     &Settings::md_mail_folder_on},
    {182, "md_mail_folder", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::md_mail_folder},
    {183, "ftp_folder_mask", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::ftp_folder_mask},
    {184, "mail_folder_mask", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::mail_folder_mask},
    {185, "md_ftp_folder_mask", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::md_ftp_folder_mask},
    {186, "md_mail_folder_mask", FieldKind::String, 0, DefaultGroup::Detector,
     &Settings::md_mail_folder_mask},
    {187, "tr_unique_names", FieldKind::Flag, 0, DefaultGroup::Transfer,
     &Settings::tr_unique_names},
    {188, "tr_mail_on", FieldKind::Flag, 0, DefaultGroup::Construction, &Settings::tr_mail_on},
    {189, "tr_ftp_on", FieldKind::Flag, 0, DefaultGroup::Construction, &Settings::tr_ftp_on},
    {190, "tr_ppm_on", FieldKind::Flag, 0, DefaultGroup::Construction, &Settings::tr_ppm_on},
    {191, "view_user_size", FieldKind::Flag, 0, DefaultGroup::Startup, &Settings::view_user_size},
    {192, "view_user_width", FieldKind::Int32, 0, DefaultGroup::Startup,
     &Settings::view_user_width},
    {193, "view_user_height", FieldKind::Int32, 0, DefaultGroup::Startup,
     &Settings::view_user_height},
    {194, "view_main_left", FieldKind::Int32, 0, DefaultGroup::None, &Settings::view_main_left},
    {195, "view_main_top", FieldKind::Int32, 0, DefaultGroup::None, &Settings::view_main_top},
    {196, "view_main_right", FieldKind::Int32, 0, DefaultGroup::None, &Settings::view_main_right},
    {197, "view_main_bottom", FieldKind::Int32, 0, DefaultGroup::None, &Settings::view_main_bottom},
    {198, "ipcam_temp_dir", FieldKind::String, 0, DefaultGroup::Startup, &Settings::ipcam_temp_dir},
    {199, "ipcam_save_to_disk", FieldKind::Flag, 0, DefaultGroup::Startup,
     &Settings::ipcam_save_to_disk},
};

// Resets to their defaults the fields whose entry names this group and leaves every other field as
// it is. Membership comes from the table, not from the name's prefix. For example, ftp_folder_on
// (field 175) is in the Detector group, so SetDetectorDefaults resets it, while md_counter_1
// (field 79) is in the Startup group and keeps its value.
void ApplyGroup(Settings& s, DefaultGroup group) {
    // Built once, on the first call, by the default constructor of Settings. Every later call
    // copies from this same object, so the defaults are whatever that constructor gives, and
    // nothing done to a live record can change them.
    static const Settings defaults;
    for (const FieldInfo& f : kFields) {
        if (f.group == group) {
            // The generic lambda is instantiated for each member-pointer type the variant can
            // hold, so this one line copies a bool, an integer, a float, a string or the block
            // alike. The visit runs the instance that matches the pointer this entry holds.
            std::visit([&](auto member) { s.*member = defaults.*member; }, f.member);
        }
    }
}

}  // namespace

// The span covers the whole static array, kFieldCount entries in file order, and stays valid for
// the life of the program, so callers may keep pointers to its entries.
std::span<const FieldInfo> SettingsFields() {
    return kFields;
}

// Linear search over the 199 entries with an exact, case-sensitive comparison. The returned
// pointer points into the static table, so it never needs freeing and stays valid for the whole
// run.
const FieldInfo* FindField(std::string_view name) {
    for (const FieldInfo& f : kFields) {
        if (name == f.name) {
            return &f;
        }
    }
    // An unknown name, a name in a different case or an empty name ends here, since every entry
    // has a non-empty name, so callers must test for null before using the result.
    return nullptr;
}

// Merges an edit into the live record as a three-way merge: a field is copied from edited only
// when it differs from the snapshot taken before the edit. Fields the user left alone keep
// whatever the live record holds now, even if that changed while the edit was open. For example,
// with md_counter_1 at 5 in both before and edited but 7 in live, live keeps 7; if edited holds 0,
// live becomes 0.
void ApplyEditedFields(Settings& live, const Settings& before, const Settings& edited) {
    // Walks all 199 fields, including those in the None group such as the main window rectangle
    // (fields 194 to 197), so every field takes part in the merge whatever its default group.
    for (const FieldInfo& f : SettingsFields()) {
        std::visit(
            [&](auto member) {
                // Each field is compared on its own. A field the user changed and then set back to
                // its old value counts as unchanged, so the live value is kept for it.
                if (!(edited.*member == before.*member)) {
                    live.*member = edited.*member;
                }
            },
            f.member);
    }
}

// Resets every Transfer-group field: the dial-up, FTP, mail, transfer window and ppm_ settings in
// that group. It leaves tr_switch_at_exit (field 89) and tr_mail_on, tr_ftp_on and tr_ppm_on (188
// to 190) alone, because they belong to the Construction group.
void SetTransferDefaults(Settings& s) {
    // ppm_dial_before_send (field 123) is itself in the Transfer group, so ApplyGroup first sets
    // it to its own default. The copy below must come after that call, or the reset would
    // overwrite it. It reads dial_before_send (field 97), which this same call has already reset,
    // so the copied value is that field's default.
    ApplyGroup(s, DefaultGroup::Transfer);
    // The permanent picture mode follows the general dial-up choice.
    s.ppm_dial_before_send = s.dial_before_send;
}

// Resets every Detector-group entry: most md_ fields, view_video_running and view_preview_shown
// (fields 10 and 11) and the folder fields 175 to 186. It leaves md_counter_1 and md_counter_2
// (79, 80), md_act_ftp_at_start (100), md_running_at_exit (140) and md_act_mail_at_start (145) as
// they are, because those fields sit in other groups.
void SetDetectorDefaults(Settings& s) {
    ApplyGroup(s, DefaultGroup::Detector);
}

// Touches only fields 107 to 122, the pic_ conversion, quality, colour, date, time and text
// settings. pic_numbered and pic_file_name (fields 2 and 20) are in the Startup group and stay as
// they are.
void SetPictureDefaults(Settings& s) {
    ApplyGroup(s, DefaultGroup::Picture);
}

// Sets the Construction-group fields back to the values a new Settings holds. These are the start_
// switches 4 to 9, tr_switch_at_exit (89), view_preview_on_top (135), view_preview_caption (139)
// and the tr_mail_on, tr_ftp_on and tr_ppm_on switches (188 to 190).
void SetConstructionValues(Settings& s) {
    ApplyGroup(s, DefaultGroup::Construction);
}

// Cuts text to at most maxLength bytes, counting the bytes of the std::string rather than
// characters; a limit of zero or below means no limit. For example, "camera-1" with a limit of 6
// gives "camera", and with 0 or 20 it comes back whole.
std::string CutToLimit(std::string text, int maxLength) {
    // maxLength > 0 is tested first, so the cast to size_t never sees a negative limit, which it
    // would turn into a huge value.
    if (maxLength > 0 && text.size() > static_cast<size_t>(maxLength)) {
        text.resize(static_cast<size_t>(maxLength));
    }
    // The string is taken by value and returned, so the caller's own string is never changed, and
    // a caller that no longer needs it can move it in.
    return text;
}

}  // namespace vigilaro
