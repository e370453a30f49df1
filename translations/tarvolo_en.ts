<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>DriveStateLine</name>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>未使能</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>已使能</source>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>运动中</source>
        <translation>Moving</translation>
    </message>
    <message>
        <source>故障</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>节点丢失（无应答）</source>
        <translation>Node lost (no answer)</translation>
    </message>
    <message>
        <source>节点 %1 · %2 · %3</source>
        <translation>Node %1 · %2 · %3</translation>
    </message>
    <message>
        <source>急停已发送（点击此处确认）</source>
        <translation>Emergency stop sent (click here to acknowledge)</translation>
    </message>
    <message>
        <source>点击确认急停</source>
        <translation>Click to acknowledge the emergency stop</translation>
    </message>
</context>
<context>
    <name>Set_node</name>
    <message>
        <source>Set_node</source>
        <translation>Set_node</translation>
    </message>
    <message>
        <source>设备连接
Connection Settings</source>
        <translation>设备连接
Connection Settings</translation>
    </message>
    <message>
        <source>扫描范围
ID Range    </source>
        <translation>扫描范围
ID Range    </translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>一</source>
        <translation>to</translation>
    </message>
    <message>
        <source>64</source>
        <translation>64</translation>
    </message>
    <message>
        <source>扫描
Scanning</source>
        <translation>扫描
Scanning</translation>
    </message>
    <message>
        <source>连接
Connect</source>
        <translation>连接
Connect</translation>
    </message>
    <message>
        <source>断开
Disconnect</source>
        <translation>断开
Disconnect</translation>
    </message>
    <message>
        <source>通信周期
Communication Cycle          </source>
        <translation>通信周期
Communication Cycle          </translation>
    </message>
    <message>
        <source>μs </source>
        <translation>μs </translation>
    </message>
    <message>
        <source>固件版本
Firmware                     </source>
        <translation>固件版本
Firmware                     </translation>
    </message>
    <message>
        <source>通讯协议
Communication Protocol       </source>
        <translation>通讯协议
Communication Protocol       </translation>
    </message>
    <message>
        <source>打开CAN设备失败，CAN通道被占用或未连接设备...
</source>
        <translation>Cannot open the CAN adapter: the CAN channel is in use or no adapter is connected...
</translation>
    </message>
    <message>
        <source>初始化CAN设备失败
</source>
        <translation>Cannot initialise the CAN adapter
</translation>
    </message>
    <message>
        <source>启动CAN通道失败
</source>
        <translation>Cannot start the CAN channel
</translation>
    </message>
    <message>
        <source>关闭CAN设备失败
</source>
        <translation>Cannot close the CAN adapter
</translation>
    </message>
    <message>
        <source>设备连接</source>
        <translation>Device connection</translation>
    </message>
    <message>
        <source>输入范围错误！
</source>
        <translation>The scan range is wrong: node IDs run from 1 to 64!
</translation>
    </message>
    <message>
        <source>未找到正确ID号请重新扫描</source>
        <translation>The drive with this ID did not answer. Please scan again.</translation>
    </message>
    <message>
        <source>CAN自定义</source>
        <translation>Custom CAN</translation>
    </message>
</context>
<context>
    <name>Tarvolo</name>
    <message>
        <source>PelmarTest</source>
        <translation>PelmarTest</translation>
    </message>
    <message>
        <source>background-color: rgb(255, 0, 0);</source>
        <translation>background-color: rgb(255, 0, 0);</translation>
    </message>
    <message>
        <source>
background-color: rgb(255, 255, 0);</source>
        <translation>
background-color: rgb(255, 255, 0);</translation>
    </message>
    <message>
        <source>background-color: rgb(85, 170, 255);</source>
        <translation>background-color: rgb(85, 170, 255);</translation>
    </message>
    <message>
        <source>连接
Connect</source>
        <translation>连接
Connect</translation>
    </message>
    <message>
        <source>运动
Motion</source>
        <translation>运动
Motion</translation>
    </message>
    <message>
        <source>监控
Monitor</source>
        <translation>监控
Monitor</translation>
    </message>
    <message>
        <source>自定义
Custom</source>
        <translation>自定义
Custom</translation>
    </message>
    <message>
        <source>帮助
help</source>
        <translation>帮助
help</translation>
    </message>
    <message>
        <source>请先关闭其他上位机程序或检查是否连接好调试器
</source>
        <translation>Please close other programs that use the CAN adapter, or check that the adapter is connected.
</translation>
    </message>
    <message>
        <source>请先关闭当前运动控制界面</source>
        <translation>Please close the open motion control window first.</translation>
    </message>
    <message>
        <source>此固件版本号为EtherCAT,不支持CANopen通讯，是否切换至CAN自定义协议进行测试</source>
        <translation>This firmware version is for EtherCAT and does not support CANopen. Switch to the custom CAN protocol for testing?</translation>
    </message>
    <message>
        <source>“%1”不是 sim、sim:节点号 或 插件:接口</source>
        <translation>'%1' is not sim, sim:IDS or PLUGIN:INTERFACE</translation>
    </message>
    <message>
        <source>没有名为“%1”的总线插件（有：%2）</source>
        <translation>there is no bus type '%1' (there are: %2)</translation>
    </message>
    <message>
        <source>原因：%1

</source>
        <translation>Reason: %1

</translation>
    </message>
    <message>
        <source>总线设置（TARVOLO_BUS 或 --bus）有误：%1
(%2)

</source>
        <translation>The bus setting (TARVOLO_BUS or --bus) is wrong: %1
(%2)

</translation>
    </message>
    <message>
        <source>本机的 CAN 接口：
</source>
        <translation>CAN interfaces on this machine:
</translation>
    </message>
    <message>
        <source>  （无）
</source>
        <translation>  (none)
</translation>
    </message>
    <message>
        <source>用 TARVOLO_BUS 或 --bus 选择上面的一个接口；没有驱动器时用 --bus sim 试用模拟驱动器。</source>
        <translation>Choose one of the interfaces above with TARVOLO_BUS or --bus; to try the program without drives, use the simulated ones: --bus sim.</translation>
    </message>
    <message>
        <source>没有适配器时用 --bus sim 试用模拟驱动器；有适配器时用 TARVOLO_BUS 或 --bus 选择它的接口。</source>
        <translation>Without an adapter, try the simulated drives with --bus sim; with one, choose its interface with TARVOLO_BUS or --bus.</translation>
    </message>
</context>
<context>
    <name>TraceWindow</name>
    <message>
        <source>总线跟踪</source>
        <translation>Bus trace</translation>
    </message>
</context>
<context>
    <name>control_CAN</name>
    <message>
        <source>CAN自定义协议控制</source>
        <translation>Custom CAN protocol control</translation>
    </message>
    <message>
        <source>位置控制/Positioning Control</source>
        <translation>位置控制/Positioning Control</translation>
    </message>
    <message>
        <source>速度控制/Speed Cntrol</source>
        <translation>速度控制/Speed Cntrol</translation>
    </message>
    <message>
        <source>力矩控制/Torque Control</source>
        <translation>力矩控制/Torque Control</translation>
    </message>
    <message>
        <source>速度
Speed     </source>
        <translation>速度
Speed     </translation>
    </message>
    <message>
        <source>cnt/s         </source>
        <translation>cnt/s         </translation>
    </message>
    <message>
        <source>加速度
Acc       </source>
        <translation>加速度
Acc       </translation>
    </message>
    <message>
        <source>cnt/s²        </source>
        <translation>cnt/s²        </translation>
    </message>
    <message>
        <source>减速度
Dec       </source>
        <translation>减速度
Dec       </translation>
    </message>
    <message>
        <source>应用
Apply</source>
        <translation>应用
Apply</translation>
    </message>
    <message>
        <source>停止
Stop</source>
        <translation>停止
Stop</translation>
    </message>
    <message>
        <source>使能
Enable</source>
        <translation>使能
Enable</translation>
    </message>
    <message>
        <source>下使能
Disable</source>
        <translation>下使能
Disable</translation>
    </message>
    <message>
        <source>绝对位置运动/Move Absolute</source>
        <translation>绝对位置运动/Move Absolute</translation>
    </message>
    <message>
        <source>cnt    </source>
        <translation>cnt    </translation>
    </message>
    <message>
        <source>往返运动
Repetitive</source>
        <translation>往返运动
Repetitive</translation>
    </message>
    <message>
        <source>运动
Move to</source>
        <translation>运动
Move to</translation>
    </message>
    <message>
        <source>相对位置运动/Move Relative</source>
        <translation>相对位置运动/Move Relative</translation>
    </message>
    <message>
        <source>cnt</source>
        <translation>cnt</translation>
    </message>
    <message>
        <source>向后
Backwards</source>
        <translation>向后
Backwards</translation>
    </message>
    <message>
        <source>向前
Forward</source>
        <translation>向前
Forward</translation>
    </message>
    <message>
        <source>持续运动/Continuous</source>
        <translation>持续运动/Continuous</translation>
    </message>
    <message>
        <source>设置控制模式
Set cortrol mode</source>
        <translation>设置控制模式
Set cortrol mode</translation>
    </message>
    <message>
        <source>配置模拟量
Set analog quantity</source>
        <translation>配置模拟量
Set analog quantity</translation>
    </message>
    <message>
        <source>模拟量/Analog quantity</source>
        <translation>模拟量/Analog quantity</translation>
    </message>
    <message>
        <source>最大速度限制
Max Motor Speed   </source>
        <translation>最大速度限制
Max Motor Speed   </translation>
    </message>
    <message>
        <source>10000</source>
        <translation>10000</translation>
    </message>
    <message>
        <source>cnt/s    </source>
        <translation>cnt/s    </translation>
    </message>
    <message>
        <source>目标电流
Target Current    </source>
        <translation>目标电流
Target Current    </translation>
    </message>
    <message>
        <source>500</source>
        <translation>500</translation>
    </message>
    <message>
        <source>mA    </source>
        <translation>mA    </translation>
    </message>
    <message>
        <source>目标速度
Target speed  </source>
        <translation>目标速度
Target speed  </translation>
    </message>
    <message>
        <source>cnt/s  </source>
        <translation>cnt/s  </translation>
    </message>
    <message>
        <source>速度
Speed</source>
        <translation>速度
Speed</translation>
    </message>
    <message>
        <source>cnt/s</source>
        <translation>cnt/s</translation>
    </message>
    <message>
        <source>位置
Position</source>
        <translation>位置
Position</translation>
    </message>
    <message>
        <source>电机电流
Current</source>
        <translation>电机电流
Current</translation>
    </message>
    <message>
        <source>mA</source>
        <translation>mA</translation>
    </message>
    <message>
        <source>状态
Status</source>
        <translation>状态
Status</translation>
    </message>
    <message>
        <source>CAN自定义</source>
        <translation>Custom CAN</translation>
    </message>
</context>
<context>
    <name>control_CANopen</name>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>网络配置/Network Setup</source>
        <translation>网络配置/Network Setup</translation>
    </message>
    <message>
        <source>关闭节点
Stop remote node</source>
        <translation>关闭节点
Stop remote node</translation>
    </message>
    <message>
        <source>复位节点
Reset communication</source>
        <translation>复位节点
Reset communication</translation>
    </message>
    <message>
        <source>设置模式
Set operating mode</source>
        <translation>设置模式
Set operating mode</translation>
    </message>
    <message>
        <source>配置速度
Set Speed</source>
        <translation>配置速度
Set Speed</translation>
    </message>
    <message>
        <source>关闭Sync
Disable cob-id sync</source>
        <translation>关闭Sync
Disable cob-id sync</translation>
    </message>
    <message>
        <source>通信周期
Set communication cycle</source>
        <translation>通信周期
Set communication cycle</translation>
    </message>
    <message>
        <source>TPDO映射
TPDO mapping</source>
        <translation>TPDO映射
TPDO mapping</translation>
    </message>
    <message>
        <source>RPDO映射
RPDO mapping</source>
        <translation>RPDO映射
RPDO mapping</translation>
    </message>
    <message>
        <source>开启通信
Start remote node</source>
        <translation>开启通信
Start remote node</translation>
    </message>
    <message>
        <source>开启Sync
Sync command</source>
        <translation>开启Sync
Sync command</translation>
    </message>
    <message>
        <source>使能
Enable</source>
        <translation>使能
Enable</translation>
    </message>
    <message>
        <source>切换模式</source>
        <translation>Switch mode</translation>
    </message>
    <message>
        <source>测试复位</source>
        <translation>Test reset</translation>
    </message>
    <message>
        <source>打开监控</source>
        <translation>Open monitor</translation>
    </message>
    <message>
        <source>轮廓位置模式/Profile Position Mode</source>
        <translation>轮廓位置模式/Profile Position Mode</translation>
    </message>
    <message>
        <source>轮廓速度模式/Profile Velocity Mode</source>
        <translation>轮廓速度模式/Profile Velocity Mode</translation>
    </message>
    <message>
        <source>轮廓扭矩模式/Profile Torque Mode</source>
        <translation>轮廓扭矩模式/Profile Torque Mode</translation>
    </message>
    <message>
        <source>周期同步位置模式/Cyclic Synchronous Position Mode</source>
        <translation>周期同步位置模式/Cyclic Synchronous Position Mode</translation>
    </message>
    <message>
        <source>周期同步速度模式/Cyclic Synchronous Velocity Mode</source>
        <translation>周期同步速度模式/Cyclic Synchronous Velocity Mode</translation>
    </message>
    <message>
        <source>周期同步扭矩模式/Cyclic Synchronous Torque Mode</source>
        <translation>周期同步扭矩模式/Cyclic Synchronous Torque Mode</translation>
    </message>
    <message>
        <source>位置插补模式/Interpolation Position Mode</source>
        <translation>位置插补模式/Interpolation Position Mode</translation>
    </message>
    <message>
        <source>速度
Speed</source>
        <translation>速度
Speed</translation>
    </message>
    <message>
        <source>cnt/s</source>
        <translation>cnt/s</translation>
    </message>
    <message>
        <source>加速度
Acc</source>
        <translation>加速度
Acc</translation>
    </message>
    <message>
        <source>cnt/s²</source>
        <translation>cnt/s²</translation>
    </message>
    <message>
        <source>减速度
Dec</source>
        <translation>减速度
Dec</translation>
    </message>
    <message>
        <source>应用
Apply</source>
        <translation>应用
Apply</translation>
    </message>
    <message>
        <source>绝对位置运动/Move Absolute</source>
        <translation>绝对位置运动/Move Absolute</translation>
    </message>
    <message>
        <source>目标位置
Target Position</source>
        <translation>目标位置
Target Position</translation>
    </message>
    <message>
        <source>cnt</source>
        <translation>cnt</translation>
    </message>
    <message>
        <source>开始运动
Motion</source>
        <translation>开始运动
Motion</translation>
    </message>
    <message>
        <source>停止
Stop</source>
        <translation>停止
Stop</translation>
    </message>
    <message>
        <source>下使能
Disable</source>
        <translation>下使能
Disable</translation>
    </message>
    <message>
        <source>目标速度
Target Speed</source>
        <translation>目标速度
Target Speed</translation>
    </message>
    <message>
        <source>目标扭矩
Target Torque   </source>
        <translation>目标扭矩
Target Torque   </translation>
    </message>
    <message>
        <source>mN·m</source>
        <translation>mN·m</translation>
    </message>
    <message>
        <source>开始运动
Move</source>
        <translation>开始运动
Move</translation>
    </message>
    <message>
        <source>目标扭矩
Target Torque</source>
        <translation>目标扭矩
Target Torque</translation>
    </message>
    <message>
        <source>应用
Apple</source>
        <translation>应用
Apple</translation>
    </message>
    <message>
        <source>位置:
Position</source>
        <translation>位置:
Position</translation>
    </message>
    <message>
        <source>速度:
Speed</source>
        <translation>速度:
Speed</translation>
    </message>
    <message>
        <source>电机电流:
Current</source>
        <translation>电机电流:
Current</translation>
    </message>
    <message>
        <source>mA</source>
        <translation>mA</translation>
    </message>
    <message>
        <source>状态
Status</source>
        <translation>状态
Status</translation>
    </message>
    <message>
        <source>CANopen运动控制</source>
        <translation>CANopen motion control</translation>
    </message>
    <message>
        <source>请输入1000cnt以内的相对运动值</source>
        <translation>Please enter a relative move of at most 1000 cnt</translation>
    </message>
    <message>
        <source>对象字典/Object dictionary</source>
        <translation>对象字典/Object dictionary</translation>
    </message>
    <message>
        <source>未检测到错误</source>
        <translation>No error detected</translation>
    </message>
    <message>
        <source>设置尚未完成，未发送。
请先完成“%1”的设置（至RPDO映射）。</source>
        <translation>The set-up is not finished: nothing was sent.
First run the set-up of &quot;%1&quot; up to the RPDO mapping.</translation>
    </message>
    <message>
        <source>驱动器已按“%1”设置，此页为“%2”，未发送。
请先在模式选择中选“%2”并完成其设置（至RPDO映射）。</source>
        <translation>The drive is set up for &quot;%1&quot; and this page is &quot;%2&quot;: nothing was sent.
First choose &quot;%2&quot; in the mode selector and run its set-up up to the RPDO mapping.</translation>
    </message>
</context>
<context>
    <name>custom_send</name>
    <message>
        <source>custom_send</source>
        <translation>custom_send</translation>
    </message>
    <message>
        <source>帧ID
Frame ID       </source>
        <translation>帧ID
Frame ID       </translation>
    </message>
    <message>
        <source>Data         </source>
        <translation>Data         </translation>
    </message>
    <message>
        <source>远程帧
Remote</source>
        <translation>远程帧
Remote</translation>
    </message>
    <message>
        <source>发送
Send</source>
        <translation>发送
Send</translation>
    </message>
    <message>
        <source>清空
Clear</source>
        <translation>清空
Clear</translation>
    </message>
    <message>
        <source>帧ID/Frame ID</source>
        <translation>帧ID/Frame ID</translation>
    </message>
    <message>
        <source>状态/Status</source>
        <translation>状态/Status</translation>
    </message>
    <message>
        <source>数据/Data</source>
        <translation>数据/Data</translation>
    </message>
    <message>
        <source>自定义数据收发</source>
        <translation>Custom frames</translation>
    </message>
    <message>
        <source>输入数据格式错误</source>
        <translation>The frame is not written correctly</translation>
    </message>
    <message>
        <source>发送成功</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Received</translation>
    </message>
</context>
<context>
    <name>dialogs</name>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>documents</name>
    <message>
        <source>找不到查找文件 Document/%1</source>
        <translation>Lookup file Document/%1 not found</translation>
    </message>
</context>
<context>
    <name>monitor</name>
    <message>
        <source>monitor</source>
        <translation>monitor</translation>
    </message>
    <message>
        <source>数据监控
Monitor</source>
        <translation>数据监控
Monitor</translation>
    </message>
    <message>
        <source>开启
ON</source>
        <translation>开启
ON</translation>
    </message>
    <message>
        <source>清空
Clear</source>
        <translation>清空
Clear</translation>
    </message>
    <message>
        <source>停止
OFF</source>
        <translation>停止
OFF</translation>
    </message>
    <message>
        <source>关闭
Close</source>
        <translation>关闭
Close</translation>
    </message>
    <message>
        <source>导出
Export</source>
        <translation>导出
Export</translation>
    </message>
    <message>
        <source>数据监控</source>
        <translation>Traffic monitor</translation>
    </message>
</context>
<context>
    <name>remembered</name>
    <message>
        <source>无法保存输入的记录 %1：%2</source>
        <translation>Cannot save the remembered inputs to %1: %2</translation>
    </message>
</context>
<context>
    <name>scope</name>
    <message>
        <source>记录已停止：%1
之前记录的数据保存在 %2</source>
        <translation>Recording stopped: %1
What was recorded before is kept in %2</translation>
    </message>
</context>
<context>
    <name>spreadsheet_export</name>
    <message>
        <source>表格共 %1 行 %2 列，超出 Excel 97-2003 (.xls) 文件的上限（%3 行、%4 列），未导出。
请选择 Excel 2007 (.xlsx) 格式重新导出。</source>
        <translation>The table has %1 rows and %2 columns, more than an Excel 97-2003 (.xls) file can hold (%3 rows, %4 columns); nothing was exported.
Please export again as Excel 2007 (.xlsx).</translation>
    </message>
    <message>
        <source>表格共 %1 行 %2 列，超出 Excel (.xlsx) 文件的上限（%3 行、%4 列），未导出。</source>
        <translation>The table has %1 rows and %2 columns, more than an Excel (.xlsx) file can hold (%3 rows, %4 columns); nothing was exported.</translation>
    </message>
    <message>
        <source>文件导出失败，无法写入“%1”。
请检查文件夹是否允许写入、磁盘空间是否充足，以及该文件是否已被其他程序打开。
(%2)</source>
        <translation>The export failed: cannot write &quot;%1&quot;.
Please check that the folder can be written to, that the disk has room, and that no other program has the file open.
(%2)</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>文件已导出，是否打开</source>
        <translation>The file was exported. Open it?</translation>
    </message>
</context>
</TS>
