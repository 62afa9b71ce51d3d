# A card validator test on the DESFire v4 folder's back-office files and
# serial number (the serial number is the device id of the back-office
# managers): <name> is built from <name>.cpp in the calling folder.
function(vek_add_card_validator_test name)
    set(shared ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/desfire_v4)
    vek_add_test(${name} SOURCES ${name}.cpp
        LIBS vek_validation vek_testsupport TIMEOUT 180 TZ_BOTH)
    target_compile_definitions(${name} PRIVATE VEK_VALIDATION_FIXTURES="${shared}/fixtures")
    foreach(suffix _utc _east)
        set_property(TEST ${name}${suffix} APPEND PROPERTY ENVIRONMENT
            "VEK_SERIALNUMBER_FILE=${shared}/serialnumber")
    endforeach()
endfunction()
