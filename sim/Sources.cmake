# The virtual scanner's files: built into kvrsim here (sim/CMakeLists.txt)
# and into the virtual scanner DLL of the Windows tests (tests/windows).
# Every .cpp and .h of sim/ is listed (sim/usb/ lists its own).
set(KVRSIM_FILES
    ControllerState.cpp ControllerState.h
    DeviceModel.cpp DeviceModel.h
    DocumentSource.cpp
    FaultTable.cpp FaultTable.h
    Flatbed.h
    FlatbedScene.cpp FlatbedScene.h
    MotionPlan.cpp MotionPlan.h
    PnmDocument.cpp
    PnmFile.cpp PnmFile.h
    RectangleDocument.cpp RectangleDocument.h
    ScanPass.cpp ScanPass.h
    SensorModel.cpp SensorModel.h
    TestChart.cpp
    TransferLog.cpp TransferLog.h
    VirtualScanner.cpp VirtualScanner.h)
kvrscan_listed_sources(FOLDER ${CMAKE_CURRENT_LIST_DIR} LISTED_IN sim/Sources.cmake
                       FILES ${KVRSIM_FILES})
list(TRANSFORM KVRSIM_FILES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
